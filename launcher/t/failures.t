# The launcher's own failures: an unsafe user directory, a private directory
# that cannot be created or written. Each ends the run with its message
# (argument 0 first) and status 255, before the script host starts.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use LauncherDemo qw(demo_copy demo_env run_demo user_dir);

# Root may write anywhere: the read-only cases run the launcher as nobody.
my $as_root = $> == 0;
my @unprivileged = $as_root ? ('setpriv', '--reuid=65534', '--regid=65534', '--clear-groups') : ();

subtest 'an unsafe user directory is refused' => sub {
    my @cases = (
        [ 'open to everyone', sub { mkdir $_[0]; chmod 0777, $_[0] } ],
        [ 'group may enter',  sub { mkdir $_[0]; chmod 0710, $_[0] } ],
        [ 'symbolic link',    sub { mkdir "$_[0].real", 0700; symlink "$_[0].real", $_[0] } ],
        [ 'owned by another user', sub { mkdir $_[0], 0700; chown 65534, 65534, $_[0] }, 'root' ],
    );
    for my $case (@cases) {
        my ($what, $arrange, $needs_root) = @$case;
        SKIP: {
            skip "$what: needs root", 3 if $needs_root && !$as_root;
            my $base = scratch_dir();
            my $launcher = demo_copy($base, 'skysteer');
            $arrange->(user_dir($base));
            my $run = run_demo($launcher, [], demo_env($base));
            is $run->{status}, 255, "$what: status";
            is $run->{err}, "$launcher: private subdirectory " . user_dir($base)
                . " is unsafe (please remove it and retry your operation)\n", "$what: message";
            is $run->{out}, '', "$what: script host not started";
        }
    }
};

subtest 'private directory cannot be created' => sub {
    my $base = scratch_dir();
    my $launcher = demo_copy($base, 'skysteer');
    my $run = run_demo($launcher, [], demo_env($base, TUK_GLOBAL_TEMP => "$base/missing/private"));
    is $run->{status}, 255, 'status';
    is $run->{err}, "$launcher: creation of private cache subdirectory $base/missing/private failed (errno= 2)\n",
       'message';
};

# A private directory that already holds some payload files and cannot be
# written to: the first missing file fails, the files already there stay.
subtest 'extraction into a read-only private directory' => sub {
    my @cases = (
        [ 'script host', [],
          sub { "$_[0]: extraction of $_[1]/skysteer (custom Perl interpreter) failed (errno=13)\n" } ],
        [ 'second data file', [ 'skysteer', 'demo-notes.txt' ],
          sub { "$_[0]: extraction of $_[1]/demo-exact.bin failed (errno=13)\n" } ],
    );
    for my $case (@cases) {
        my ($what, $kept, $message) = @$case;
        my $base = scratch_dir();
        chmod 0755, $base;
        my $launcher = demo_copy($base, 'skysteer');
        my $private = "$base/private";
        my $env = demo_env($base, TUK_GLOBAL_TEMP => $private);
        is run_demo($launcher, [], $env)->{status}, 0, "$what: first run fills the directory";
        my %keep = map { $_ => 1 } @$kept;
        unlink grep { !$keep{ (split m{/}, $_)[-1] } } glob "$private/*";
        chmod 0555, $private;

        my $run = run_demo($launcher, [], $env, prefix => \@unprivileged);
        is $run->{status}, 255, "$what: status";
        is $run->{err}, $message->($launcher, $private), "$what: message";
        is $run->{out}, '', "$what: script host not started";
        ok -f "$private/$_", "$what: $_ stays" for @$kept;
        chmod 0755, $private;
    }
};

done_testing;
