# The settle rule on its own: within the pixels for the settle time, before
# the timeout, counted in frames.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use Test::More;
use VeltorSim::Settle;

my @cases = (
    # name, settle request, distance per frame (undef: no guiding yet), outcomes
    [ 'settles after staying in range for the settle time',
      { pixels => 1.5, time => 3, timeout => 60 }, [ 2, 1, 1.4, 0.5, 1.2 ],
      [ qw(settling settling settling settling settled) ] ],
    [ 'leaving the range starts the settle time again',
      { pixels => 1, time => 2, timeout => 60 }, [ 0.5, 0.5, 1.5, 0.5, 0.5, 0.5 ],
      [ qw(settling settling settling settling settling settled) ] ],
    [ 'a settle time of 0 settles on the first frame in range',
      { pixels => 1, time => 0, timeout => 60 }, [ 3, 0.9 ], [ qw(settling settled) ] ],
    [ 'the timeout counts frames without guiding too',
      { pixels => 1, time => 2, timeout => 3 }, [ undef, undef, 5 ], [ qw(settling settling timeout) ] ],
    [ 'settling on the last frame before the timeout wins',
      { pixels => 1, time => 1, timeout => 2 }, [ 0.5, 0.5 ], [ qw(settling settled) ] ],
);

for my $case (@cases) {
    my ($name, $request, $distances, $expected) = @$case;
    my $settle = VeltorSim::Settle->new(%$request);
    my @outcomes = map { ($settle->frame(1, $_))[0] } @$distances;
    is_deeply \@outcomes, $expected, $name;
}

subtest 'Settling members report distance, time and settle time' => sub {
    my $settle = VeltorSim::Settle->new(pixels => 1, time => 4, timeout => 10);
    my (undef, %members) = $settle->frame(1, 0.123);
    is $members{Distance}, 0.12, 'distance rounded to 0.01 pixel';
    is $members{Time}, 1, 'time since the settle began';
    is $members{SettleTime}, 4, 'the requested settle time';
    my ($outcome, @none) = VeltorSim::Settle->new(pixels => 1, time => 1, timeout => 9)->frame(1, undef);
    is_deeply [ $outcome, @none ], ['settling'], 'no members while there is no distance';
};

done_testing;
