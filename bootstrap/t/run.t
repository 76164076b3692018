#!/usr/bin/perl
# Whole runs of the bootstrap: as a file, as the script host hands it over
# ("-e", the text, "--", the user's arguments), through the self-start
# header, with errors trapped in the BEGIN block and raised afterwards, and
# loaded as a library, when nothing of it runs.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::SHA qw(sha1_hex);
use TukTest qw(run_program scratch_dir slurp spit);
use BootTest qw(tuk_pl run_bootstrap base_env user_dir_name);

my $scratch = scratch_dir();
my $dir = "$scratch";
my $n = 0;
sub fresh { my $d = "$dir/base-" . ++$n; mkdir $d or die "$d: $!"; return $d }
sub user_dirs { return glob("$_[0]/tuk-*") }

subtest 'the text the script host compiles in' => sub {
    my $text = slurp(tuk_pl());
    unlike $text, qr/\0/, 'no NUL byte (the host stores it NUL-terminated)';
    is index($text, "\nTUK.pm\n"), -1, 'not the archive magic (the host is a loader)';
    my @slots = $text =~ /(__ENV_TUK_CLEAN__ +)/g;
    is_deeply [map { length } @slots], [32], 'one CLEAN slot of 32 characters';
    like $text, qr/\A\Qeval 'exec \/usr\/bin\/perl  -S \E.*\n\Qif 0; # not running under some shell\E\n/,
        'two-line self-start header';
    like $text, qr/\n__END__\n\z/, 'last line __END__';
};

# Without an archive of its own the bootstrap is a general loader: the
# first argument is the program. The runtime comes from the source tree.
my $runtime = TukTest::source_dir() . '/runtime';
my $program = spit("$dir/program.pl", 'print join("|", $0, @ARGV), "\n"; exit 0;' . "\n");

subtest 'run as a file: settles a cache directory named after itself, runs the program' => sub {
    my $base = fresh();
    my $r = run_program([ $^X, "-I$runtime", tuk_pl(), $program, 'a', '--', '-e' ],
                        clear_env => 1, env => base_env($base));
    is $r->{status}, 0, 'exit status 0' or diag $r->{err};
    is $r->{out} . $r->{err}, "$program|a|--|-e\n", 'the program ran with the arguments after it';
    my ($user_dir) = user_dirs($base);
    ok -d "$user_dir/cache-" . sha1_hex(slurp(tuk_pl())), 'cache directory';
};

subtest 'run as the script host runs it: -e TEXT -- ARGS' => sub {
    my $base = fresh();
    my $r = run_program([ $^X, "-I$runtime", '-e', slurp(tuk_pl()), '--', $program, '-e', '--', 'x' ],
                        clear_env => 1, env => base_env($base));
    is $r->{status}, 0, 'exit status 0' or diag $r->{err};
    # "-e" names no program file: a clean-mode directory, removed at the end
    # (a loader reports that unless -q).
    my ($user_dir) = user_dirs($base);
    like $r->{out} . $r->{err}, qr{\A\Q$program\E\|-e\|--\|x\nRemoving files in "\Q$user_dir\E/temp-\d+"\n\z},
        'the user\'s arguments reach the program';
    is_deeply [glob("$user_dir/*")], [], 'temp directory used and removed';
};

subtest 'the self-start header hands the file from sh to perl' => sub {
    my $base = fresh();
    my $r = run_program([ '/bin/sh', tuk_pl(), $program ], clear_env => 1,
                        env => base_env($base, PERL5LIB => $runtime));
    is $r->{status}, 0, 'exit status 0' or diag $r->{err};
    my ($user_dir) = user_dirs($base);
    ok -d "$user_dir/cache-" . sha1_hex(slurp(tuk_pl())), 'perl ran the bootstrap';
};

subtest 'trapped errors are raised after the BEGIN block' => sub {
    # An unsafe user directory is fatal in step 6.
    my $base = fresh();
    my $user_dir = "$base/" . user_dir_name();
    mkdir $user_dir or die;
    chmod 0755, $user_dir;

    my $r = run_program([ $^X, '-e', slurp(tuk_pl()), '--' ], clear_env => 1, env => base_env($base));
    isnt $r->{status}, 0, 'an ordinary error: failure status';
    is $r->{err}, "private subdirectory $user_dir is unsafe (please remove it and retry your operation)\n",
        'raised once with its message, not as a failed BEGIN block';

    # A die handler gives the same error the exit convention's form.
    $r = run_bootstrap(env => base_env($base),
                       before => '$SIG{__DIE__} = sub { die "_TK_EXIT_(4) from the program\n" };');
    is $r->{status}, 4, '_TK_EXIT_(4): exit status 4';
    is $r->{err}, '', 'and no message';
};

subtest 'loaded as a library nothing runs, the END block included' => sub {
    my $base = fresh();
    my $private = "$base/tuk-00/temp-1";
    mkdir "$base/tuk-00" and mkdir $private or die;
    my $r = run_bootstrap(
        library => 1, env => base_env($base, TUK_CLEAN => 1, TUK_TEMP => $private),
        run => '$__tuk_pl::tuk_temp = $ENV{TUK_TEMP};',
        after => 'exit 5');
    is $r->{status}, 5, 'the caller keeps its exit status';
    is $r->{state}{'ENV:TUK_INITIALIZED'}, undef, 'environment untouched';
    is_deeply [user_dirs($base)], ["$base/tuk-00"], 'no directory created';
    ok -d $private, 'the clean-up did not run';
};

done_testing;
