#!/usr/bin/perl
# Loading the FILE records of a packed file: what each record becomes by
# its path, the order modules load in, the loader's %INC names, the files
# left in the private directory in cache and in clean mode (the IO::File
# boundary), silenced warnings, progress messages, and a packed file
# without records. The packed files carry the real runtime records and
# test records that note their loading in @main::loader_log; having no zip,
# they run the probe script given as their first argument.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip ();
use TukTest qw(scratch_dir slurp spit source_dir);
use BootTest qw(layout_of);
use PackFixture qw(pack_program run_packed probe_script parse_report private_dirs);

my $scratch = scratch_dir();
my $n = 0;
sub fresh { my $d = "$scratch/t" . ++$n; mkdir $d or die "$d: $!"; return $d }
sub crc { return sprintf('%08x', Archive::Zip::computeCRC32($_[0])) }
sub logs { return "push \@main::loader_log, '$_[0]';\n1;\n" }

my @test_records = (
    'Aaa/First.pm'          => "push \@main::loader_log, 'Aaa/First.pm';\n"
                             . "\$INC{'Zzz/Skipped.pm'} = 'loaded elsewhere';\n"
                             . "require 'Suffix.pm';\n1;\n",
    'Xa/Suffix.pm'          => logs('Xa/Suffix.pm'),
    'Xb/Suffix.pm'          => logs('Xb/Suffix.pm'),
    'Zzz/Skipped.pm'        => logs('Zzz/Skipped.pm'),
    'b.pm'                  => logs('b.pm'),
    'a.pm'                  => logs('a.pm'),
    'B.pm'                  => logs('B.pm'),
    'Lower.PM'              => logs('Lower.PM'),
    'Foo.PL'                => logs('Foo.PL'),
    'Noext'                 => logs('Noext'),
    'dir.d/README'          => logs('dir.d/README'),
    'site/sitecustomize.pl' => logs('site/sitecustomize.pl'),
    'BSDPAN/Thing.pm'       => logs('BSDPAN/Thing.pm'),
    'Warns.pm'              => "BEGIN { warn qq{compile-time noise\\n} }\nwarn qq{load-time noise\\n};\n"
                             . logs('Warns.pm'),
    'x.pmc'                 => logs('x.pmc'),
    'shlib/libx.so.1'       => "a native library\n",
    'shlib/libplain'        => "a native file without extension\n",
);
my %test_record = @test_records;
my @malformed = ('Malformed.pm' => logs('Malformed.pm'));

my $dir = fresh();
my $packed = pack_program($dir, extra_records => \@test_records, raw_records => \@malformed);
my $probe = spit("$dir/probe.pl", probe_script());
my %record_of = map { my ($crc, $path) = $_->[0] =~ m{\A(?:([0-9a-f]{8})/)?(.*)\z}s;
                      ($path => { crc => $crc // crc($_->[1]), content => $_->[1] }) }
                @{ layout_of($packed)->{records} };

sub run_probe {
    my (%env) = @_;
    my $tmpdir = delete $env{tmpdir} // fresh();
    my $r = run_packed($packed, args => [$probe], tmpdir => $tmpdir, env => \%env);
    $r->{report} = parse_report($r->{out});
    $r->{temp} = $r->{report}{'env:TUK_TEMP'}[0];
    $r->{tmpdir} = $tmpdir;
    return $r;
}

my $cache = run_probe();
is $cache->{status}, 0, 'the packed file runs its program' or diag $cache->{err};

subtest 'modules load in byte order of their paths, each once; some never' => sub {
    my @log = @{ $cache->{report}{log} || [] };
    my @suffixes = sort @log[1, 8];
    is_deeply \@suffixes, ['Xa/Suffix.pm', 'Xb/Suffix.pm'],
        'a request for Suffix.pm takes one record ending so; the other loads in its turn';
    splice @log, 8, 1;
    splice @log, 1, 1;
    is_deeply \@log, ['Aaa/First.pm', 'B.pm', 'Foo.PL', 'Lower.PM', 'Malformed.pm', 'Noext',
                      'Warns.pm', 'a.pm', 'b.pm', 'dir.d/README'],
        '.PM required, .PL and extension-less paths run, malformed names loaded; '
      . 'nothing already loaded, nothing with BSDPAN, no sitecustomize.pl, no .pmc';
    is $cache->{err}, '', 'warnings while loading are not shown';
};

subtest 'the loader names what it served "/loader/<token>/<name>"' => sub {
    my $inc = $cache->{report};
    my %token;
    for my $name ('Suffix.pm', 'Aaa/First.pm', 'TUK.pm', 'Archive/Zip.pm', 'XSLoader.pm', 'Foo.PL') {
        my ($value) = @{ $inc->{"start_inc:$name"} || [''] };
        like $value, qr{\A/loader/[^/]+/\Q$name\E\z}, $name;
        $token{ (split m{/}, $value)[2] // '' }++;
    }
    is scalar(keys %token), 6, 'one token per record';
    is $inc->{'start_inc:Zzz/Skipped.pm'}[0], 'loaded elsewhere', 'a module loaded by other means keeps its entry';
    ok !grep({ /\AHOOK:other\z/ } @{ $inc->{inc} }), 'the loader\'s hook has left @INC';
};

subtest 'libraries and native files go into the private directory' => sub {
    my $temp = $cache->{temp};
    my %full = map { (substr($_, length 'fullcache:') => $cache->{report}{$_}[0]) }
               grep { /\Afullcache:/ } keys %{ $cache->{report} };
    my $pmc = "$temp/$record_of{'x.pmc'}{crc}.pmc";
    is $full{'x.pmc'}, $pmc, '.pmc: written under its CRC and entered in FullCache';
    is $full{$pmc}, 'x.pmc', 'both ways';
    is slurp($pmc), $test_record{'x.pmc'}, 'the whole record';
    my $so1 = "$temp/$record_of{'shlib/libx.so.1'}{crc}.1";
    is $full{'shlib/libx.so.1'}, $so1, 'shlib/libx.so.1 has the extension ".1": a CRC-named library';
    is slurp("$temp/libplain"), $test_record{'shlib/libplain'}, 'shlib/ without extension: its own name';
    ok !exists $full{'shlib/libplain'}, 'and not in FullCache';
    for my $lib (grep { m{\Aauto/.*\.so\z} } keys %record_of) {
        is $full{$lib}, "$temp/$record_of{$lib}{crc}.so", "$lib: its CRC-named file";
    }
    is((stat $so1)[2] & 0777, 0755, 'libraries get mode 0755');
};

my @served = grep { !/\A(?:Zzz\/Skipped\.pm|BSDPAN\/Thing\.pm|site\/sitecustomize\.pl)\z/
                    && !/\.(?:pmc|so|1)\z/ && !m{\Ashlib/} } keys %record_of;

subtest 'cache mode: every module served leaves its CRC-named file' => sub {
    my @wrong = grep { (slurp("$cache->{temp}/$record_of{$_}{crc}.pm") // '') ne $record_of{$_}{content} }
                @served;
    is_deeply \@wrong, [], scalar(@served) . ' complete files';
    ok -e "$cache->{temp}/" . crc($test_record{'Zzz/Skipped.pm'}) . '.pm' ? 0 : 1,
        'none for a module that was not served';
    ok -f "$cache->{temp}/" . crc(logs('Malformed.pm')) . '.pm', 'a malformed name: the CRC of its content';

    my %inode = map { my $f = "$cache->{temp}/$record_of{$_}{crc}.pm"; ($f => (stat $f)[1]) } @served;
    my $again = run_probe(tmpdir => $cache->{tmpdir});
    is $again->{temp}, $cache->{temp}, 'a second run uses the same directory';
    is_deeply [sort @{ $again->{report}{log} }], [sort @{ $cache->{report}{log} }], 'loads the same';
    is_deeply { map { ($_ => (stat $_)[1]) } keys %inode }, \%inode, 'from the files in place';
};

subtest 'clean mode: files only for what loads before IO::File' => sub {
    my $clean = run_probe(TUK_GLOBAL_CLEAN => 1);
    is $clean->{status}, 0, 'runs' or diag $clean->{err};
    like $clean->{temp}, qr{/temp-\d+\z}, 'a temp directory';
    my %files = map { $_ => 1 } @{ $clean->{report}{temp_file} || [] };
    my @early = qw(XSLoader.pm TUK/Heavy.pm Carp/Heavy.pm Exporter/Heavy.pm DynaLoader.pm IO/File.pm
                   IO/Handle.pm);
    my @late = qw(TUK.pm Archive/Zip.pm File/Temp.pm Aaa/First.pm Foo.PL a.pm);
    is_deeply [grep { !$files{"$record_of{$_}{crc}.pm"} } @early], [], 'up to IO::File: CRC-named files';
    is_deeply [grep { $files{"$record_of{$_}{crc}.pm"} } @late], [], 'afterwards: anonymous files';
    is_deeply [grep { !$files{"$record_of{$_}{crc}.so"} } grep { /\.so\z/ } keys %record_of], [],
        'libraries have their files in either mode';
    is_deeply [sort @{ $clean->{report}{log} }], [sort @{ $cache->{report}{log} }], 'the same modules load';
    ok !-e $clean->{temp}, 'removed at the end';
    like $clean->{out}, qr/^Removing files in "\Q$clean->{temp}\E"\n\z/m,
        'a program taken from the arguments: the loader reports the removal';
};

subtest 'progress messages only under TUK_DEBUG' => sub {
    my $debug = run_probe(TUK_GLOBAL_DEBUG => 1);
    my @unpacking = $debug->{out} =~ /^Unpacking file "([^"]*)"\.\.\.$/mg;
    is_deeply \@unpacking, [map { $_->[0] } @{ layout_of($packed)->{records} }],
        'one "Unpacking file" line per record, in stored order';
    like $debug->{out}, qr/^SHLIB: \Q$debug->{temp}\E\/libplain\n\n/m, 'SHLIB: line';
    unlike $cache->{out}, qr/^(?:Unpacking|SHLIB)/m, 'none without TUK_DEBUG';
};

subtest 'a packed file without FILE records: the fixed modules come from @INC' => sub {
    my $d = fresh();
    my $bare = pack_program($d, loader => 'script', records => 0,
                            zip => [ 'script/main.pl' => probe_script() ]);
    my $r = run_packed($bare, tmpdir => $d, perl_args => [ '-I' . source_dir() . '/runtime' ],
                       args => ['x']);
    is $r->{status}, 0, 'runs' or diag $r->{err};
    my $report = parse_report($r->{out});
    is_deeply $report->{arg}, ['x'], 'its zip\'s main.pl with the arguments';
    like $report->{'start_inc:TUK/Heavy.pm'}[0], qr{/runtime/TUK/Heavy\.pm\z}, 'TUK::Heavy from -I';
    like $report->{'start_inc:IO/File.pm'}[0], qr{\A/usr/}, 'IO::File from the system';
};

done_testing;
