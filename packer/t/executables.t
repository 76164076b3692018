#!/usr/bin/perl
# Executables written by quib (with build/bin/tukl) and run through the
# real launcher: a program with XS modules runs with everything loaded out
# of the executable and a module search list trimmed to the private
# directory and the archive hooks, twice from one cache directory, or in
# clean mode leaving no private directory behind; a native library from
# shlib/ is the one mapped; the entry script refuses reuse mode (the empty
# value too) unless --reusable, and names a missing application member;
# -M, -X and -a change what the program finds at run time.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use TukTest qw(scratch_dir bin run_program slurp);
use PackFixture qw(run_packed private_dirs system_perl_dirs parse_report);
use QuibTest qw(quib write_files read_archive data_file);

plan skip_all => 'build/bin/tukl is not built' unless -x bin('tukl');

my $dir = scratch_dir();
my $REFUSAL = "Executable was created without the --reusable option. See 'perldoc quib'.\n";
my @SYSTEM_PERL = system_perl_dirs();

# quib, with tukl's own private directory in the test's directory.
sub build {
    my ($output, @args) = @_;
    my $r = quib([ '-o', $output, @args ], cwd => "$dir", env => { TUK_TMPDIR => "$dir/tukl-tmp" });
    is $r->{status}, 0, "quib -o $output @args" or diag $r->{err};
    return "$dir/$output";
}

sub from_system_perl {
    my (@files) = @_;
    return [ grep { my $file = $_; grep { index($file, "$_/") == 0 } @SYSTEM_PERL } @files ];
}

mkdir "$dir/tukl-tmp";
write_files($dir, 'xs.pl' => slurp(data_file('xs.pl')));

subtest 'cache mode' => sub {
    my $exe = build('xs', 'xs.pl');
    mkdir "$dir/cache";
    for my $run (1, 2) {
        my $r = run_packed($exe, args => ['-h', 'a b'], tmpdir => "$dir/cache");
        is $r->{status}, 0, "run $run: status 0" or diag $r->{err};
        my $report = parse_report($r->{out});
        my $temp = $report->{temp}[0];
        is $report->{result}[0], '2 6 900150983cd24fb0d6963f7d28e17f72 {"a":1,"b":[2]} time',
            "run $run: POSIX, List::Util, Storable, Digest::MD5, JSON::PP, Time::HiRes work";
        is $report->{args}[0], '-h a b', "run $run: the arguments reach the program";
        is_deeply [ grep { $_ ne 'hook' && index($_, "$temp/") != 0 } @{ $report->{inc} } ], [],
            "run $run: \@INC holds paths below the private directory";
        is scalar(grep { $_ eq 'hook' } @{ $report->{inc} }), 2, "run $run: and the two archive hooks";
        is_deeply from_system_perl(@{ $report->{loaded} }, @{ $report->{mapped} }), [],
            "run $run: nothing loaded or mapped from the system's perl";
        is_deeply [ grep { index($_, "$temp/") != 0 } @{ $report->{library} } ], [],
            "run $run: extension libraries from the private directory";
    }
    my @private = private_dirs("$dir/cache");
    is scalar @private, 1, 'both runs used one cache directory';
};

subtest 'clean mode' => sub {
    my $exe = build('xs-clean', '--clean', 'xs.pl');
    mkdir "$dir/clean";
    for my $run (1, 2) {
        my $r = run_packed($exe, tmpdir => "$dir/clean");
        is $r->{status}, 0, "run $run: status 0" or diag $r->{err};
        like parse_report($r->{out})->{temp}[0], qr{/temp-\d+}, "run $run: a fresh private directory";
        is_deeply [ private_dirs("$dir/clean") ], [], "run $run: removed at the end";
    }
};

SKIP: {
    skip 'Compress::Raw::Bzip2 is not installed', 1 unless grep { -f "$_/Compress/Raw/Bzip2.pm" } @INC;
    subtest 'a native library from shlib/' => sub {
        write_files($dir, 'bz.pl' => <<'PERL');
use Compress::Raw::Bzip2;
my ($bz) = Compress::Raw::Bzip2->new(1, 9, 0);
my $out = '';
$bz->bzdeflate('x' x 1000, $out);
$bz->bzclose($out);
print "compressed\t", length($out) < 100 ? 'yes' : 'no', "\n";
open my $maps, '<', '/proc/self/maps' or die;
my %mapped = map { m{\s(/\S*libbz2\S*)$} ? ($1 => 1) : () } <$maps>;
print "mapped\t$_\n" for sort keys %mapped;
print "temp\t$ENV{TUK_TEMP}\n";
PERL
        my $exe = build('bz', 'bz.pl');
        my $r = run_packed($exe, tmpdir => "$dir/cache");
        my $report = parse_report($r->{out});
        is $report->{compressed}[0], 'yes', 'Compress::Raw::Bzip2 works' or diag $r->{err};
        is_deeply $report->{mapped}, ["$report->{temp}[0]/libbz2.so.1.0"], 'libbz2 is the copy in the private directory';
    };
}

subtest 'the entry script' => sub {
    write_files($dir, 'other.pl' => qq{print "other ran with (\@ARGV)\\n";\n});
    my $plain = build('plain', 'xs.pl');
    my $reusable = build('reusable', '--reusable', 'xs.pl');
    # [executable, arguments, expected output, standard error, status]
    my @cases = (
        [$plain,    [qw(--tuk-options --reuse other.pl a)], '', $REFUSAL, 1],
        [$plain,    [qw(--tuk-options --reuse)],            '', $REFUSAL, 1],
        [$reusable, [qw(--tuk-options --reuse other.pl a -b)], "other ran with (a -b)\n", '', 0],
    );
    for my $case (@cases) {
        my ($exe, $args, $out, $err, $status) = @$case;
        my $r = run_packed($exe, args => $args, tmpdir => "$dir/cache", cwd => "$dir");
        my $what = ($exe =~ s{.*/}{}r) . " @$args";
        is $r->{out}, $out, "$what: output";
        is $r->{err}, $err, "$what: standard error";
        is $r->{status}, $status, "$what: status $status";
    }
    my $r = run_packed($reusable, args => ['x'], tmpdir => "$dir/cache");
    is parse_report($r->{out})->{args}[0], 'x', 'reusable, started normally: the application runs';

    # An archive whose application member is gone, written by tukl itself.
    my $archived = quib([ '-p', '-o', 'no-app.tuk', 'xs.pl' ], cwd => "$dir");
    is $archived->{status}, 0, 'quib -p writes its archive' or diag $archived->{err};
    my $zip = read_archive("$dir/no-app.tuk");
    $zip->removeMember('script/xs.pl');
    $zip->overwrite == AZ_OK or die;
    my $made = run_program([ bin('tukl'), '-q', '-B', "-O$dir/no-app", "$dir/no-app.tuk" ],
                           env => { TUK_TMPDIR => "$dir/tukl-tmp" });
    is $made->{status}, 0, 'tukl writes it' or diag $made->{err};
    $r = run_packed("$dir/no-app", tmpdir => "$dir/cache");
    like $r->{err}, qr/\Amain\.pl: Can't open perl script "script\/xs\.pl": No such file or directory \(Archive::Zip::Archive=HASH\(0x[0-9a-f]+\)\) at script\/main\.pl line \d+\.\n\z/,
        'a missing application member: the message';
    isnt $r->{status}, 0, 'and a failure';
};

subtest '-M, -X and -a at run time' => sub {
    write_files($dir,
        'dyn.pl' => <<'PERL',
my $module = shift;
(my $file = "$module.pm") =~ s{::}{/}g;
print eval { require $file; 1 } ? "loaded $module\n" : "cannot load $module\n";
print "archive: ", TUK::read_file('data/stars.csv') // "none\n";
my $unpacked = "$ENV{TUK_TEMP}/inc/data/stars.csv";
print "unpacked: ", (-f $unpacked ? do { open my $fh, '<', $unpacked or die; <$fh> } : "none\n");
PERL
        'wrap.pl' => "use Text::Wrap;\nprint \"wrapped\\n\";\n",
        'data/stars.csv' => "vega,0.03\n",
    );
    my $with = build('dyn-with', '-M', 'Text::Wrap', '-a', 'data/stars.csv', 'dyn.pl');
    my $r = run_packed($with, args => ['Text::Wrap'], tmpdir => "$dir/cache");
    is $r->{out}, "loaded Text::Wrap\narchive: vega,0.03\nunpacked: vega,0.03\n",
        '-M: a module loaded by a computed name; -a: the data file in the archive and unpacked'
        or diag $r->{err};

    my $without = build('dyn-without', 'dyn.pl');
    $r = run_packed($without, args => ['Text::Wrap'], tmpdir => "$dir/cache");
    is $r->{out}, "cannot load Text::Wrap\narchive: none\nunpacked: none\n", 'without them: neither';

    my $excluded = build('wrap', '-X', 'Text::Wrap', 'wrap.pl');
    $r = run_packed($excluded, tmpdir => "$dir/cache");
    like $r->{err}, qr/\ACan't locate Text\/Wrap\.pm in \@INC/, '-X: the module is not in the executable';
    isnt $r->{status}, 0, '-X: so the program fails';
};

done_testing;
