# A first run of skysteer killed with SIGKILL (launcher and script host
# together, as a crash or a power cut would end them) at 20 moments of its
# extraction, each on an empty base directory and each followed by a
# normal run: the normal run succeeds, and every file of the private
# directory is complete. Only the killed run's own temporary copies
# ("NAME.PID") may stay behind.
#
# The moments are offsets from the moment the private directory appears,
# spread over the time a first run takes here, closer together at the
# start, where the launcher writes its payload in a few large files.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Time::HiRes qw(time sleep);
use TukTest qw(scratch_dir slurp);
use PackedSkysteer qw(start_skysteer finish run_skysteer private_dirs files_below
                      cache_problems plain_version);

my $expected = plain_version();
my $scratch = scratch_dir();

# How long a first run takes on this machine now.
mkdir "$scratch/measure" or die "$scratch/measure: $!";
my $t0 = time;
my $first = run_skysteer("$scratch/measure", ['version']);
my $duration = time - $t0;
is $first->{status}, 0, 'a first run succeeds' or diag $first->{err};

my $moments = 20;
for my $i (1 .. $moments) {
    my $offset = $duration * 0.9 * ($i / $moments)**2;
    my $base = "$scratch/kill-$i";
    mkdir $base or die "$base: $!";
    my $pid = start_skysteer($base, ['version'], "$base/killed");
    my $deadline = time + 30;
    sleep 0.0005 until (my @dirs = private_dirs($base)) || time > $deadline;
    sleep $offset;
    kill 'KILL', -$pid;
    my $status = finish($pid, 60);
    my ($dir) = private_dirs($base);
    my $left = $dir ? scalar(my @files = files_below($dir)) : 0;
    note sprintf 'run %d killed after %.3f s with %d files written%s', $i, $offset, $left,
        defined $status && ($status & 127) != 9 ? ' (it had ended already)' : '';

    subtest "killed after ${\ sprintf '%.3f', $offset} s, then a normal run" => sub {
        my $r = run_skysteer($base, ['version']);
        is $r->{status}, 0, 'the normal run succeeds' or diag $r->{err};
        is $r->{out}, $expected, 'with the plain script\'s output';
        my @dirs = private_dirs($base);
        is scalar(@dirs), 1, 'in the same private directory';
        is_deeply [ cache_problems($dirs[0], complete => 1, leftovers_ok => 1) ], [],
            'every cached file complete';
    };
}

done_testing;
