package VeltorSim::Settle;

=head1 NAME

VeltorSim::Settle - the settle check after guiding starts or a dither

=head1 DESCRIPTION

A client that starts guiding or dithers sends a settle request: guiding has
settled once the guide star has stayed within C<pixels> of the lock position
for at least C<time> seconds; if that has not happened within C<timeout>
seconds, settling fails. The guider feeds one call of L</frame> per camera
frame; time is counted in frames so that a run is repeatable.

=cut

use strict;
use warnings;
use JSON::PP ();

sub new {
    my ($class, %args) = @_;
    return bless {
        pixels   => $args{pixels},
        time     => $args{time},
        timeout  => $args{timeout},
        elapsed  => 0,
        frames   => 0,
        in_since => undef,
    }, $class;
}

sub frames { return $_[0]{frames} }

# One frame of $exposure seconds; $distance is the star's distance from the
# lock position, or undef while there is no guiding yet (calibration).
# Returns 'settled', 'timeout' or 'settling', and the Settling event's
# members when there was a distance to report.
sub frame {
    my ($self, $exposure, $distance) = @_;
    $self->{elapsed} += $exposure;
    $self->{frames}++;
    my $elapsed = $self->{elapsed};
    my @members;
    if (defined $distance) {
        @members = (Distance => 0 + sprintf('%.2f', $distance), Time => 0 + $elapsed,
                    SettleTime => 0 + $self->{time}, StarLocked => JSON::PP::true());
        if ($distance <= $self->{pixels}) {
            $self->{in_since} //= $elapsed;
            return ('settled', @members) if $elapsed - $self->{in_since} >= $self->{time};
        } else {
            $self->{in_since} = undef;
        }
    }
    return ('timeout', @members) if $elapsed >= $self->{timeout};
    return ('settling', @members);
}

1;
