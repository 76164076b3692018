# The host's own clean-up at the end of a run: without a launcher
# (TUK_SPAWNED unset) it removes a clean-mode private directory whose
# parent is a user directory ("tuk-..."); with TUK_SPAWNED=1 it leaves the
# directory to the launcher. The probe host has no END block of its own,
# so what goes is what the host removed.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use HostTest qw(variant run_host host_env user_dir);

my $probe = variant('tuk-probe');
my $base = scratch_dir();
my $user = user_dir($base);
mkdir $user, 0700;
mkdir "$base/elsewhere", 0700;

# As a launcher (or an earlier host) prepared it.
sub prepared { return (TUK_INITIALIZED => '1', TUK_TEMP => $_[0], @_[1 .. $#_]) }

my @cases = (
    { what => 'clean mode, directory found by the host', env => { TUK_GLOBAL_CLEAN => '1' }, removed => 1 },
    { what => 'clean mode, TUK_TEMP in the user directory',
      env => { prepared("$user/temp-given", TUK_CLEAN => '1') }, removed => 1 },
    { what => 'TUK_SPAWNED=1: the launcher cleans up',
      env => { prepared("$user/temp-spawned", TUK_CLEAN => '1', TUK_SPAWNED => '1') }, removed => 0 },
    { what => 'clean mode, parent not a user directory',
      env => { prepared("$base/elsewhere/temp-1", TUK_CLEAN => '1') }, removed => 0 },
    { what => 'TUK_CLEAN=0', env => { prepared("$user/temp-zero", TUK_CLEAN => '0') }, removed => 0 },
    { what => 'cache mode', env => {}, removed => 0 },
    { what => 'clean mode, the script exits with 3',
      env => { TUK_GLOBAL_CLEAN => '1', PROBE_DO => 'touch,begin-exit=3' }, removed => 1, status => 3 },
);

for my $case (@cases) {
    subtest $case->{what} => sub {
        my $run = run_host($probe, env => host_env($base, PROBE_DO => 'touch', %{ $case->{env} }));
        is $run->{status}, $case->{status} // 0, 'status' or diag $run->{err};
        my $dir = $run->{report}{'ENV:TUK_TEMP'};
        ok defined $dir && length $dir, "private directory $dir";
        if ($case->{removed}) {
            ok !-e $dir, 'removed with what was in it';
        }
        else {
            ok -f "$dir/inside/file", 'kept with what was in it';
        }
        ok -d $user, 'the user directory stays';
    };
}

done_testing;
