#!/usr/bin/perl
# The loader's own options: when they are read (a program file without a
# zip; a packed program only behind "--tuk-options"), -I taking effect only
# when the reading ends, -M at once, -A's order, -O's value in the same
# word, the words that end the reading and stay, --reuse, -L, and the dist
# letters calling TUK::Dist's routines once, or once per argument.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use Config;
use TukTest qw(scratch_dir slurp spit source_dir);
use PackFixture qw(write_zip probe_script run_packed parse_report);
use WriterTest qw(tukl_path run_tukl run_script_loader);

plan skip_all => 'build/bin/tukl is not built' unless -x tukl_path();

my $dir = scratch_dir();
my $runtime = source_dir() . '/runtime';
my $probe = spit("$dir/probe.pl", probe_script());
mkdir "$dir/lib" or die;
spit("$dir/lib/InLib.pm", "package InLib; 1;\n");

# A packed program whose entry script is the probe.
write_zip("$dir/app.tuk", 'script/main.pl' => probe_script());
my $made = run_tukl(['-q', '-B', "-O$dir/app", "$dir/app.tuk"], tmpdir => $dir);
die "writing the test program failed: $made->{err}" unless $made->{status} == 0;

sub report { my ($r) = @_; return parse_report($r->{out}) }
sub args_of { return report($_[0])->{arg} || [] }

subtest 'a program file without a zip reads options as they stand' => sub {
    my $r = run_tukl(["-I$dir/lib", '-MInLib', '-MNo::Such::Module', '-MText::Abbrev', '-q', $probe, 'a', '-Ib'],
                     tmpdir => $dir);
    is $r->{status}, 0, 'runs the program' or diag $r->{err};
    my $report = report($r);
    is_deeply $report->{arg}, ['a', '-Ib'], 'the options are removed, the rest stays';
    ok grep({ $_ eq "$dir/lib" } @{ $report->{inc} }), '-I: the directory is in @INC';
    ok !exists $report->{'start_inc:InLib.pm'}, '-I takes effect after -M: InLib was not found';
    ok exists $report->{'start_inc:Text/Abbrev.pm'}, '-M loads a module at once; one that fails is ignored';
    is $r->{err}, '', 'silently';

    $r = run_tukl(['--tuk-options'], tmpdir => $dir);
    like $r->{err}, qr/\Atuk.pl: Can't open perl script "--tuk-options": No such file or directory\n\z/,
        '"--tuk-options" has no meaning here: it is taken as the program';
};

subtest 'a packed program reads options only behind --tuk-options' => sub {
    my $r = run_packed("$dir/app", args => ['--tuk-options', "-I$dir/lib", '-MText::Abbrev', 'arg'],
                       tmpdir => $dir);
    is $r->{status}, 0, 'runs' or diag $r->{err};
    my $report = report($r);
    is_deeply $report->{arg}, ['arg'], 'the program gets only its own argument';
    my @inc = @{ $report->{inc} };
    my ($lib) = grep { $inc[$_] eq "$dir/lib" } 0 .. $#inc;
    my ($system) = grep { $inc[$_] eq $Config{privlibexp} } 0 .. $#inc;
    ok defined $lib && defined $system && $lib < $system, 'lib stands before the system directories';
    ok exists $report->{'start_inc:Text/Abbrev.pm'}, 'the -M module is loaded';

    $r = run_packed("$dir/app", args => ["-I$dir/lib", 'arg'], tmpdir => $dir);
    is_deeply args_of($r), ["-I$dir/lib", 'arg'], 'without it every argument is the program\'s';
    ok !grep({ $_ eq "$dir/lib" } @{ report($r)->{inc} }), 'and no option is read';
};

subtest 'words that end the reading stay' => sub {
    for my $case ([['-q', '-x', 'a'], ['-x', 'a']], [['--help'], ['--help']], [['-', '-q'], ['-', '-q']],
                  [['-qq', '--', '-q'], ['--', '-q']]) {
        my ($options, $want) = @$case;
        my $r = run_packed("$dir/app", args => ['--tuk-options', @$options], tmpdir => $dir);
        is_deeply args_of($r), $want, "@$options: the program gets @$want" or diag $r->{err};
    }
};

subtest '-O takes its value from its own word' => sub {
    my $r = run_tukl(['-O', "$dir/out.exe"], tmpdir => $dir);
    isnt $r->{status}, 0, 'nothing to write: out.exe is the program';
    like $r->{err}, qr/Can't open perl script "\Q$dir\E\/out.exe"/, 'which does not exist';
    ok !-e "$dir/out.exe", 'and nothing was written';
};

subtest '-A: the last archive given is searched first' => sub {
    write_zip("$dir/first.tuk", 'lib/Same.pm' => "package Same; our \$from = 'first'; 1;\n");
    write_zip("$dir/second.tuk", 'lib/Same.pm' => "package Same; our \$from = 'second'; 1;\n");
    my $script = spit("$dir/same.pl", 'require Same; print "$Same::from @TUK::TUK_INC\n";');
    my $r = run_tukl(["-A$dir/first.tuk", "-A$dir/second.tuk", "-q", $script], tmpdir => $dir);
    is $r->{out}, "second $dir/second.tuk $dir/first.tuk\n", 'TUK->import gets them in reverse' or diag $r->{err};
};

subtest '--reuse: TUK_APP_REUSE, and no other option' => sub {
    my @cases = ([['--reuse'], '', []], [['--reuse', 'v', '-q'], 'v', ['-q']], [['-q', '--reuse'], undef, ['--reuse']]);
    for my $case (@cases) {
        my ($options, $want, $args) = @$case;
        my $r = run_packed("$dir/app", args => ['--tuk-options', @$options], tmpdir => $dir);
        my $report = report($r);
        is $report->{'env:TUK_APP_REUSE'}[0], $want,
            "@$options: TUK_APP_REUSE " . (defined $want ? "is \"$want\"" : 'is not set');
        is_deeply $report->{arg} || [], $args, "@$options: the program gets (@$args)";
    }
    my $r = run_script_loader(["-I$runtime", '-q', $probe], tmpdir => $dir, env => { TUK_APP_REUSE => 'old' });
    is report($r)->{'env:TUK_APP_REUSE'}, undef, 'an inherited value is removed' or diag $r->{err};
};

subtest '-L: messages go to the log file; -q: nowhere' => sub {
    my $log = "$dir/writer.log";
    my $r = run_tukl(["-L$log", '-B', "-O$dir/logged"], tmpdir => $dir);
    is $r->{status}, 0, 'written' or diag $r->{err};
    is $r->{out}, '', 'nothing on standard output';
    like slurp($log), qr/\APacking "[^"]+"\.\.\.\nWritten as "[^"]+"\n/, 'the log has the messages';
    $r = run_tukl(["-L$dir/missing/log", "-O$dir/never"], tmpdir => $dir);
    like $r->{err}, qr/\AXXX: Cannot open log: No such file or directory at /, 'a log that cannot be opened';
    ok !-e "$dir/never", 'stops before writing';
};

subtest 'dist letters call TUK::Dist once, or once per argument' => sub {
    my $stand_in = "$dir/stand-in";
    mkdir $stand_in;
    mkdir "$stand_in/TUK";
    spit("$stand_in/TUK/Dist.pm", <<'PERL');
package TUK::Dist;
# Notes each call: routine, arguments, whether the -I directory and
# TUK_TEMP were there; returns false, or dies for the argument "fail".
sub note_call {
    my ($routine, @args) = @_;
    open my $fh, '>>', $ENV{DIST_LOG} or die "$ENV{DIST_LOG}: $!";
    my $inc = (grep { $_ eq 'ilib' } @INC) ? ' ilib' : '';
    my $temp = exists $ENV{TUK_TEMP} ? ' temp' : '';
    print {$fh} "$routine(@args)$inc$temp\n";
    close $fh;
    die "$routine failed\n" if @args && $args[0] eq 'fail';
    return 0;
}
for my $routine (qw(blib_to_tuk install_tuk uninstall_tuk sign_tuk verify_tuk)) {
    no strict 'refs';
    *$routine = sub { note_call($routine, @_) };
}
1;
PERL
    my @cases = (
        [['-p'], "blib_to_tuk()\n"],
        [['-v', 'a.tuk', 'b.tuk'], "verify_tuk(a.tuk)\nverify_tuk(b.tuk)\n"],
        [['-Iilib', '-q', '-s', '-Ix', 'y'], "sign_tuk(-Ix)\nsign_tuk(y)\n"],
        [['-ivalue-ignored', 'a'], "install_tuk(a)\n"],
        [['-u'], "uninstall_tuk()\n"],
    );
    my $n = 0;
    for my $case (@cases) {
        my ($options, $want) = @$case;
        my $log = "$dir/dist-" . ++$n;
        my $r = run_script_loader($options, perl_args => ["-I$stand_in"], tmpdir => $dir,
                                  env => { DIST_LOG => $log });
        is $r->{status}, 0, "@$options: status 0, whatever the routine returns" or diag $r->{err};
        is slurp($log), $want, "@$options: the calls";
    }
    my $r = run_script_loader(['-i', 'fail', 'never'], perl_args => ["-I$stand_in"], tmpdir => $dir,
                              env => { DIST_LOG => "$dir/dist-fail" });
    isnt $r->{status}, 0, 'a routine that dies fails the run';
    is $r->{err}, "install_tuk failed\n", 'with its message';
    is slurp("$dir/dist-fail"), "install_tuk(fail)\n", 'and no further call';
};

subtest 'tukl -p builds a distribution archive in each directory' => sub {
    my @built;
    for my $name (qw(Foo-Bar Baz)) {
        my $dist = "$dir/dist-$name";
        mkdir $_ for $dist, "$dist/blib", "$dist/blib/lib";
        (my $module = $name) =~ s/-/::/g;
        spit("$dist/blib/lib/$name.pm", "package $module; 1;\n");
        spit("$dist/META.yml", "name: $module\nversion: 0.01\n");
        push @built, "$name-0.01-$Config{archname}-$Config{version}.tuk";
    }
    mkdir "$dir/home";
    my $r = run_tukl(['-p', "$dir/dist-Foo-Bar", "$dir/dist-Baz"], tmpdir => $dir, cwd => "$dir/home");
    is $r->{status}, 0, 'runs' or diag $r->{err};
    for my $file (@built) {
        my $zip = Archive::Zip->new;
        is $zip->read("$dir/home/$file"), AZ_OK, "$file: in the directory tukl started in";
        ok $zip->memberNamed('MANIFEST') && $zip->memberNamed('META.yml'), "$file: with MANIFEST and META.yml";
    }
};

done_testing;
