package Bench::Timer;

=head1 NAME

Bench::Timer - wall-clock times of whole program runs, measured side by side

=head1 SYNOPSIS

    use Bench::Timer qw(compare median spread);

    my ($packed, $plain) = compare(runs => 30, warmup => 3, cases => [
        { argv => ['build/bin/skysteer', 'version'], env => { TUK_TMPDIR => $dir } },
        { argv => ['perl', 'client/script/skysteer.pl', 'version'] },
    ]);
    printf "%.1f ms (noise %.0f%%)\n", median($packed) * 1000, spread($packed) * 100;

=head1 DESCRIPTION

C<compare> runs every case once per round, for C<warmup> rounds that are
not counted and then C<runs> rounds that are, and returns one list of
seconds per case. The order of the cases turns round every round, so a
machine that gets busier or quieter during the benchmark weighs on all
cases alike; that is what makes the ratios of their medians meaningful on
a shared machine.

A case is a command (C<argv>), environment changes for it (C<env>, a value
of undef removes the variable) and, optionally, C<before> and C<after>
callbacks that run outside the timed part of each run: C<before> returns
further environment changes for that run (a fresh cache directory, say),
which C<after> receives to clean up. Standard output and error go to /dev/null; a run that
does not end with status 0 stops the benchmark with the command's name.

C<timed_run> runs one case once and returns its seconds.

C<median> and C<spread> (the interquartile range over the median, the
figure printed as noise) summarise one list.

=cut

use strict;
use warnings;
use Exporter 'import';
use POSIX ();
use Time::HiRes qw(time);

our @EXPORT_OK = qw(compare median spread timed_run);

sub compare {
    my (%opt) = @_;
    my @cases = @{ $opt{cases} };
    my @times = map { [] } @cases;
    for my $round (1 .. $opt{warmup} + $opt{runs}) {
        my @order = $round % 2 ? (0 .. $#cases) : reverse(0 .. $#cases);
        for my $i (@order) {
            my $seconds = timed_run($cases[$i]);
            push @{ $times[$i] }, $seconds if $round > $opt{warmup};
        }
    }
    return @times;
}

sub timed_run {
    my ($case) = @_;
    my $extra = $case->{before} ? $case->{before}->() : {};
    my %env = (%{ $case->{env} || {} }, %$extra);
    my $start = time;
    my $pid = fork // die "fork: $!\n";
    if ($pid == 0) {
        while (my ($name, $value) = each %env) {
            if (defined $value) { $ENV{$name} = $value } else { delete $ENV{$name} }
        }
        open STDOUT, '>', '/dev/null' or POSIX::_exit(126);
        open STDERR, '>', '/dev/null' or POSIX::_exit(126);
        { no warnings 'exec'; exec { $case->{argv}[0] } @{ $case->{argv} }; }
        POSIX::_exit(127);
    }
    waitpid($pid, 0);
    my $seconds = time - $start;
    die "benchmark run failed (status $?): @{ $case->{argv} }\n" if $?;
    $case->{after}->($extra) if $case->{after};
    return $seconds;
}

sub quantile {
    my ($values, $q) = @_;
    my @sorted = sort { $a <=> $b } @$values;
    my $at = $q * $#sorted;
    my $low = int $at;
    my $high = $low < $#sorted ? $low + 1 : $low;
    return $sorted[$low] + ($sorted[$high] - $sorted[$low]) * ($at - $low);
}

sub median { return quantile($_[0], 0.5) }

sub spread {
    my ($values) = @_;
    my $median = median($values);
    return $median ? (quantile($values, 0.75) - quantile($values, 0.25)) / $median : 0;
}

1;
