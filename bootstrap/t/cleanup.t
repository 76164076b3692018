#!/usr/bin/perl
# The end-of-run block: a clean-mode private directory is removed when the
# run ends, whatever is in it, without following symbolic links and without
# changing the exit status; what cannot be removed at once is left to a
# background shell script, whose quoting keeps every character of the names.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Time::HiRes qw(sleep time);
use TukTest qw(scratch_dir spit);
use BootTest qw(run_bootstrap base_env);

my $scratch = scratch_dir();
my $dir = "$scratch";
my $n = 0;
sub fresh { my $d = "$dir/$_[0]-" . ++$n; mkdir $d or die "$d: $!"; return $d }

sub wait_until {
    my ($cond) = @_;
    my $deadline = time + 30;
    sleep 0.05 until $cond->() || time > $deadline;
    return $cond->();
}

# Filled by the program after the bootstrap: files, a subdirectory and a
# symbolic link to a directory outside.
my $fill = <<'PERL';
my $t = $__tuk_pl::tuk_temp;
mkdir "$t/sub"; mkdir "$t/sub/deeper";
for my $f ("$t/a.pm", "$t/sub/b.so", "$t/sub/deeper/c") { open my $fh, '>', $f; print $fh 'x' }
symlink $ENV{OUTSIDE}, "$t/link" or die;
PERL

subtest 'clean mode: the private directory goes, the exit status stays' => sub {
    my $outside = fresh('outside');
    spit("$outside/precious", 'keep me');
    my $base = fresh('base');
    my $r = run_bootstrap(env => base_env($base, TUK_GLOBAL_CLEAN => 1, OUTSIDE => $outside),
                          after => "$fill; exit 3;");
    my $private = $r->{state}{tuk_temp};
    like $private, qr{\A\Q$base\E/tuk-[0-9a-f]+/temp-\d+\z}, 'a temp directory was used';
    is $r->{status}, 3, 'exit status unchanged';
    ok !-e $private, 'removed with everything in it';
    ok -d "$base/" . (split m{/}, $private)[-2], 'the user directory stays';
    ok -f "$outside/precious", 'a linked directory outside is not followed';
    # No zip was mounted: the bootstrap ran as a loader (here without a
    # program), and a loader reports the removal unless -q.
    is $r->{out}, qq{Removing files in "$private"\n}, 'reported by a loader';
};

subtest 'with TUK_DEBUG the removal is reported' => sub {
    my $base = fresh('base');
    my $r = run_bootstrap(env => base_env($base, TUK_GLOBAL_CLEAN => 1, TUK_GLOBAL_DEBUG => 1));
    my $private = $r->{state}{tuk_temp};
    is $r->{out}, qq{Removing files in "$private"\n}, 'message';
    ok !-e $private, 'removed';
};

subtest 'directories that are kept' => sub {
    my $base = fresh('base');
    my $cache = run_bootstrap(env => base_env($base));
    like $cache->{state}{tuk_temp}, qr{/cache-[0-9a-f]{40}\z}, 'cache mode';
    ok -d $cache->{state}{tuk_temp}, 'a cache directory stays';

    # Clean mode, but TUK_TEMP names a directory that is not inside a user
    # directory: it belongs to the user and is never removed.
    my $mine = fresh('not-a-user-dir') . '/work';
    mkdir $mine or die;
    my $given = run_bootstrap(env => base_env($base, TUK_INITIALIZED => 1, TUK_TEMP => $mine,
                                              TUK_CLEAN => 1));
    is $given->{state}{tuk_temp}, $mine, 'TUK_TEMP used';
    ok -d $mine, 'a directory outside a user directory stays';

    # A forked child that exits runs END blocks too; only the process that
    # ran the bootstrap cleans up.
    my $forked = run_bootstrap(
        env => base_env($base, TUK_GLOBAL_CLEAN => 1),
        after => 'my $pid = fork; exit 0 unless $pid; waitpid $pid, 0;
                  print -d $__tuk_pl::tuk_temp ? "still there\n" : "gone\n";');
    like $forked->{out}, qr/\Astill there\n/, 'a child that exits does not remove it';
    ok !-e $forked->{state}{tuk_temp}, 'the bootstrap process does, at its end';
};

subtest 'background clean-up script for what stays, with quotes in the names' => sub {
    my $base = fresh("it's base");
    my $user_dir = "$base/tuk-75";
    my $private = "$user_dir/temp-it's \"q\" \$x";
    mkdir $user_dir, 0700 or die;
    mkdir $private or die;
    # A tree whose paths exceed PATH_MAX: this process's removal, which
    # works on whole paths, cannot empty it; rm -rf can.
    chdir $private or die;
    for (1 .. 25) { my $name = 'd' x 200; mkdir $name or die "mkdir: $!"; chdir $name or die }
    spit('deep-file', 'x');
    chdir '/';

    my $r = run_bootstrap(
        env => base_env($base, TUK_INITIALIZED => 1, TUK_TEMP => $private, TUK_CLEAN => 1,
                        TUK_DEBUG => 1),
        after => 'exit 7;');
    is $r->{status}, 7, 'exit status unchanged by the spawned script';
    my ($script) = $r->{out} =~ /^Spawned background process to perform cleanup: (.*)$/m;
    ok defined $script, 'spawn reported' or diag $r->{out};
    like $script // '', qr{\A\Q$base\E/tmp[A-Za-z0-9_]{5}\.cmd\z}, 'script in the base directory';
    ok wait_until(sub { !-e $private }), 'the script removed the private directory';
    ok wait_until(sub { !-e ($script // '') }), 'and then itself';
    ok -d $user_dir, 'the user directory stays';
};

done_testing;
