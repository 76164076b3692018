# Eight launchers started at once on an empty cache: all succeed, each
# payload file is complete and was put in place once (every child sees the
# same file), and no temporary "NAME.PID" file is left over.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir slurp);
use LauncherDemo qw(demo_copy demo_env start_demo finish_demo payload_files
                    parse_report);

my $base = scratch_dir();
my $launcher = demo_copy($base, 'skysteer');
my $env = demo_env($base, DEMO_LIST => 1);
my $gate = "$base/go";
my @runs = map {
    my $out = "$base/out-$_";
    { out => $out, pid => start_demo($launcher, [], $env, $out, gate => $gate) };
} 1 .. 8;
TukTest::spit($gate, '');    # all eight start now
$_->{status} = finish_demo($_->{pid}, 60) for @runs;

is_deeply [ map { $_->{status} } @runs ], [ (0) x 8 ], 'all eight runs succeed';
my @reports = map { parse_report(slurp($_->{out}), 1) } @runs;
my $private = $reports[0]{env}{TUK_TEMP};
is scalar(grep { $_->{env}{TUK_TEMP} eq $private } @reports), 8, 'one shared private directory';

my $payload = payload_files();
my %expected = %$payload;
$expected{skysteer} = delete $expected{''};
opendir my $dh, $private or die "opendir $private: $!";
my @names = sort grep { !/\A\.\.?\z/ } readdir $dh;
is_deeply \@names, [ sort keys %expected ], 'only the payload files, no NAME.PID left';
ok slurp("$private/$_") eq $expected{$_}, "$_ complete" for sort keys %expected;

my %inodes = map { $_ => (stat "$private/$_")[1] } keys %expected;
for my $report (@reports) {
    is_deeply $report->{files}, \%inodes, 'the child saw the files in place now';
    is $report->{self}, $inodes{skysteer}, 'the child runs from the script host in place now';
}

done_testing;
