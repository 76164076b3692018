# 32 first runs of skysteer at once, released together onto one empty base
# directory: every run succeeds with the plain script's output, all share
# one private directory, every file in it is complete, and no temporary
# copy is left over.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Time::HiRes ();
use TukTest qw(scratch_dir slurp spit);
use PackedSkysteer qw(start_skysteer finish private_dirs cache_problems plain_version);

my $runs = 32;
my $base = scratch_dir();
my $gate = "$base/go";
my @pids = map { start_skysteer($base, ['version'], "$base/run-$_", gate => $gate) } 1 .. $runs;
Time::HiRes::sleep(0.3);    # let every child reach the gate
spit($gate, '');
my @status = map { finish($_, 240) } @pids;

my $expected = plain_version();
subtest 'every run succeeds with the same output' => sub {
    for my $i (1 .. $runs) {
        my $err = slurp("$base/run-$i.err");
        is $status[$i - 1], 0, "run $i: status 0" or diag $err;
        is slurp("$base/run-$i.out"), $expected, "run $i: the plain script's output";
        is $err, '', "run $i: nothing on standard error";
    }
};

my @dirs = private_dirs($base);
is scalar(@dirs), 1, 'one private directory for all runs' or diag "@dirs";
is_deeply [ cache_problems($dirs[0], complete => 1) ], [],
    'every cached file complete, no temporary copy left';

done_testing;
