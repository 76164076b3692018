package VeltorSim::Clock;

=head1 NAME

VeltorSim::Clock - simulated time and timers for the VELTOR simulator

=head1 DESCRIPTION

The simulator runs on simulated seconds: one simulated second lasts
C<scale> real seconds, so a scale of 0.05 makes everything twenty times
faster (tests use that). Timers are kept in due order and run by the
server's event loop between socket reads.

=cut

use strict;
use warnings;
use Time::HiRes ();

sub new {
    my ($class, %args) = @_;
    my $scale = $args{scale} // 1;
    die "time scale must be greater than 0\n" unless $scale > 0;
    return bless {
        scale   => $scale,
        timers  => [],
        next_id => 1,
    }, $class;
}

# Runs $callback after $seconds simulated seconds; returns a timer id.
sub after {
    my ($self, $seconds, $callback) = @_;
    return $self->after_real($seconds * $self->{scale}, $callback);
}

# Runs $callback after $seconds real seconds (fault delays are real time).
sub after_real {
    my ($self, $seconds, $callback) = @_;
    my $id = $self->{next_id}++;
    my $timer = { due => Time::HiRes::time() + $seconds, id => $id, callback => $callback };
    $self->{timers} = [ sort { $a->{due} <=> $b->{due} || $a->{id} <=> $b->{id} }
                        @{ $self->{timers} }, $timer ];
    return $id;
}

sub cancel {
    my ($self, $id) = @_;
    return unless defined $id;
    $self->{timers} = [ grep { $_->{id} != $id } @{ $self->{timers} } ];
}

# Real seconds until the next timer is due (0 when one is overdue), or
# undef when no timer is pending.
sub wait_time {
    my ($self) = @_;
    my $first = $self->{timers}[0] or return undef;
    my $wait = $first->{due} - Time::HiRes::time();
    return $wait > 0 ? $wait : 0;
}

sub run_due {
    my ($self) = @_;
    my $now = Time::HiRes::time();
    while (@{ $self->{timers} } && $self->{timers}[0]{due} <= $now) {
        my $timer = shift @{ $self->{timers} };
        $timer->{callback}->();
    }
}

1;
