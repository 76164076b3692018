# Termination signals sent to the launcher while the script host runs are
# passed on to it; the launcher still cleans up, then ends by the same
# signal the script host ended by.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config;
use Time::HiRes qw(sleep);
use TukTest qw(scratch_dir slurp);
use LauncherDemo qw(demo_copy demo_env start_demo finish_demo parse_report);

my %signal_number;
@signal_number{ split ' ', $Config{sig_name} } = split ' ', $Config{sig_num};

# Waits (bounded) until the demo child reports that it is paused.
sub wait_paused {
    my ($out) = @_;
    for (1 .. 1000) {
        return 1 if (slurp($out) // '') =~ /^paused$/m;
        sleep 0.02;
    }
    return 0;
}

for my $signal (qw(INT TERM HUP QUIT)) {
    subtest "SIG$signal" => sub {
        my $base = scratch_dir();
        my $launcher = demo_copy($base, 'skysteer');
        my $out = "$base/out";
        my $pid = start_demo($launcher, [], demo_env($base, TUK_GLOBAL_CLEAN => 1, DEMO_PAUSE => 30), $out);
        ok wait_paused($out), 'script host running' or return finish_demo($pid, 0);
        my $temp = parse_report(slurp($out), 1)->{env}{TUK_TEMP};
        ok -d $temp, 'clean-mode directory in use';

        kill $signal, $pid;
        my $status = finish_demo($pid, 20);
        ok defined $status, 'launcher ended';
        is $status & 127, $signal_number{$signal}, "launcher ended by SIG$signal";
        ok !-e $temp, 'clean-up ran';
    };
}

done_testing;
