package VeltorSim::Guider;

=head1 NAME

VeltorSim::Guider - the simulated guider behind the VELTOR simulator

=head1 DESCRIPTION

A state machine that behaves like a guiding application with a camera and
a mount attached. Its application states are C<Stopped>, C<Looping>,
C<Selected>, C<Calibrating>, C<Guiding>, C<LostLock> and C<Paused>. While
capturing it takes one camera frame per simulated second; each frame moves
the machine on and reports what happened as events (C<LoopingExposures>,
C<StarSelected>, C<StartCalibration>, C<Calibrating>,
C<CalibrationComplete>, C<StartGuiding>, C<GuideStep>, C<StarLost>, and
the settle sequence C<SettleBegin>, C<Settling>, C<SettleDone>).

Events leave through the C<emit> callback as a name and a list of members.
A request the guider cannot carry out in its present state dies with a
hash C<< { message => TEXT } >>, which the RPC layer turns into an error
response.

=cut

use strict;
use warnings;
use VeltorSim::Settle;

use constant {
    EXPOSURE          => 1,      # simulated seconds per camera frame
    CALIBRATION_STEPS => 4,
    FRAME_WIDTH       => 1280,
    FRAME_HEIGHT      => 960,
    LOST_FRAMES       => 3,      # frames without a star after it is lost
    START_OFFSET      => 4,      # pixels off the lock position when guiding starts
    CORRECTION        => 0.5,    # share of the offset left after a correction
    SEEING            => 0.15,   # pixels of random star motion per frame
    MOUNT             => 'Simulator',
};

my %INITIAL_STATES = map { $_ => 1 } qw(Stopped Looping Guiding Paused);

sub new {
    my ($class, %args) = @_;
    my $self = bless {
        clock        => $args{clock},
        emit         => $args{emit},
        connected    => $args{connected} // 1,
        stop_delay   => $args{stop_delay} // 2,
        fail_settles => $args{fail_settles} // 0,
        state        => 'Stopped',
        goal         => undef,     # 'loop' or 'guide' while capturing
        calibrated   => 0,
        recalibrate  => 0,
        calib_step   => 0,
        frame        => 0,
        guide_frame  => 0,
        frame_timer  => undef,
        stop_timer   => undef,
        settle       => undef,
        settle_reports => 0,
        doomed_settle  => 0,
        lost_frames  => 0,
        paused_from  => undef,
        star         => [ FRAME_WIDTH / 2, FRAME_HEIGHT / 2 ],
        lock         => undef,
        offset       => [ 0, 0 ],
    }, $class;
    $self->_enter_initial_state($args{state} // 'Stopped');
    return $self;
}

sub initial_states { return sort keys %INITIAL_STATES }

sub _enter_initial_state {
    my ($self, $state) = @_;
    die "unknown initial state '$state' (choose one of: " . join(', ', initial_states()) . ")\n"
        unless $INITIAL_STATES{$state};
    return if $state eq 'Stopped';
    die "the equipment must be connected to start in state $state\n" unless $self->{connected};
    if ($state eq 'Looping') {
        $self->{goal} = 'loop';
        $self->{state} = 'Looping';
    } else {
        $self->{goal} = 'guide';
        $self->{calibrated} = 1;
        $self->_start_guiding_quietly;
        if ($state eq 'Paused') {
            $self->{paused_from} = 'Guiding';
            $self->{state} = 'Paused';
        }
    }
    $self->_schedule_frame;
}

# ---------------------------------------------------------------------------
# Requests

sub app_state  { return $_[0]{state} }
sub connected  { return $_[0]{connected} }
sub calibrated { return $_[0]{calibrated} }
sub paused     { return $_[0]{state} eq 'Paused' }
sub lock_position { return $_[0]{lock} }

sub guide {
    my ($self, %args) = @_;
    _refuse('equipment not connected') unless $self->{connected};
    _refuse('cannot guide while settling') if $self->{settle};
    $self->_cancel_stop;
    $self->_resume if $self->{state} eq 'Paused';
    $self->{recalibrate} = 1 if $args{recalibrate};
    $self->_select_region(@{ $args{roi} }) if $args{roi};

    my $state = $self->{state};
    $self->{goal} = 'guide';
    if ($state eq 'Stopped') {
        $self->{state} = 'Looping';
        $self->_schedule_frame;
    } elsif ($state eq 'Guiding' && $self->{recalibrate}) {
        $self->_start_calibration;
    }
    $self->_begin_settle($args{settle});
}

sub dither {
    my ($self, %args) = @_;
    _refuse('cannot dither when not guiding') unless $self->{state} eq 'Guiding';
    _refuse('cannot dither while settling') if $self->{settle};
    my $angle = $args{ra_only} ? (rand() < 0.5 ? 0 : 3.14159265) : rand(6.2831853);
    my $size = $args{amount} * (0.5 + rand() / 2);
    my ($dx, $dy) = ($size * cos($angle), $size * sin($angle));
    $self->{offset}[0] += $dx;
    $self->{offset}[1] += $dy;
    $self->_emit(GuidingDithered => dx => _round($dx), dy => _round($dy));
    $self->_begin_settle($args{settle});
}

# Capture ends only after stop_delay simulated seconds, the way a camera
# finishes its exposure first; with no delay it ends before the answer.
sub stop_capture {
    my ($self) = @_;
    return if $self->{state} eq 'Stopped' || defined $self->{stop_timer};
    if ($self->{stop_delay} <= 0) {
        $self->_stop_now;
        return;
    }
    $self->{stop_timer} = $self->{clock}->after($self->{stop_delay}, sub {
        $self->{stop_timer} = undef;
        $self->_stop_now;
    });
}

sub loop {
    my ($self) = @_;
    _refuse('equipment not connected') unless $self->{connected};
    return unless $self->{state} eq 'Stopped';
    $self->_cancel_stop;
    $self->{goal} = 'loop';
    $self->{state} = 'Looping';
    $self->_schedule_frame;
}

sub set_connected {
    my ($self, $on) = @_;
    if (!$on && $self->{state} ne 'Stopped') {
        _refuse('cannot disconnect the equipment while capturing; stop capture first');
    }
    $self->{connected} = $on ? 1 : 0;
}

sub set_paused {
    my ($self, $on) = @_;
    my $state = $self->{state};
    if (!$on) {
        $self->_resume if $state eq 'Paused';
        return;
    }
    return if $state eq 'Stopped' || $state eq 'Paused';
    $self->{paused_from} = $state;
    $self->{state} = 'Paused';
    $self->_emit('Paused');
}

sub set_lock_position {
    my ($self, $x, $y) = @_;
    _refuse('lock position is outside the camera frame')
        unless $x >= 0 && $x < FRAME_WIDTH && $y >= 0 && $y < FRAME_HEIGHT;
    $self->{lock} = [ $x, $y ];
    $self->_emit(LockPositionSet => X => 0 + $x, Y => 0 + $y);
}

# ---------------------------------------------------------------------------
# Frames

sub _schedule_frame {
    my ($self) = @_;
    return if defined $self->{frame_timer};
    $self->{frame_timer} = $self->{clock}->after(EXPOSURE, sub {
        $self->{frame_timer} = undef;
        $self->_frame;
    });
}

sub _frame {
    my ($self) = @_;
    my $state = $self->{state};
    return if $state eq 'Stopped';
    $self->{frame}++;

    my $distance;
    if ($state eq 'Looping' || $state eq 'Selected') {
        $self->_emit(LoopingExposures => Frame => $self->{frame});
        $self->_advance_from_looping if $self->{goal} eq 'guide';
    } elsif ($state eq 'Calibrating') {
        $self->_calibration_step;
    } elsif ($state eq 'Guiding') {
        $distance = $self->_guide_step;
    } elsif ($state eq 'LostLock') {
        $self->_star_lost_frame;
    }
    $self->_settle_frame($distance) if $self->{settle};
    $self->_schedule_frame unless $self->{state} eq 'Stopped';
}

sub _advance_from_looping {
    my ($self) = @_;
    my ($x, $y) = @{ $self->{star} };
    $self->_emit(StarSelected => X => $x, Y => $y);
    $self->{state} = 'Selected';
    if (!$self->{calibrated} || $self->{recalibrate}) {
        $self->_start_calibration;
    } else {
        $self->_start_guiding;
    }
}

sub _start_calibration {
    my ($self) = @_;
    $self->{state} = 'Calibrating';
    $self->{calib_step} = 0;
    $self->_emit(StartCalibration => Mount => MOUNT);
}

sub _calibration_step {
    my ($self) = @_;
    my $step = ++$self->{calib_step};
    my $half = CALIBRATION_STEPS / 2;
    my $dir = $step <= $half ? 'West' : 'North';
    my $n = $step <= $half ? $step : $step - $half;
    my ($dx, $dy) = $dir eq 'West' ? (5 * $n, 0) : (0, 5 * $n);
    my ($x, $y) = @{ $self->{star} };
    $self->_emit(Calibrating => Mount => MOUNT, dir => $dir, dist => 5 * $n,
                 dx => $dx, dy => $dy, pos => [ $x + $dx, $y + $dy ],
                 step => $step, State => "$dir $n");
    return if $step < CALIBRATION_STEPS;
    $self->{calibrated} = 1;
    $self->{recalibrate} = 0;
    $self->_emit(CalibrationComplete => Mount => MOUNT);
    $self->_start_guiding;
}

sub _start_guiding {
    my ($self) = @_;
    $self->_start_guiding_quietly;
    $self->_emit('StartGuiding');
}

sub _start_guiding_quietly {
    my ($self) = @_;
    $self->{state} = 'Guiding';
    $self->{lock} //= [ @{ $self->{star} } ];
    my $angle = rand(6.2831853);
    $self->{offset} = [ START_OFFSET * cos($angle), START_OFFSET * sin($angle) ];
    $self->{guide_frame} = 0;
}

# One guide correction: the mount takes back part of the offset and the
# atmosphere adds a little random motion. Returns the star's distance
# from the lock position.
sub _guide_step {
    my ($self) = @_;
    if ($self->{settle} && $self->{doomed_settle} && $self->{settle_reports} >= 2) {
        $self->{state} = 'LostLock';
        $self->{lost_frames} = LOST_FRAMES;
        $self->_star_lost_frame;
        $self->_end_settle('guide star lost while settling');
        return undef;
    }
    my $guide_frame = ++$self->{guide_frame};
    my $offset = $self->{offset};
    my ($ra, $dec) = @$offset;
    $_ = $_ * CORRECTION + _seeing() for @$offset;
    my $distance = sqrt($offset->[0]**2 + $offset->[1]**2);
    $self->_emit(GuideStep =>
        Frame => $self->{frame}, Time => $guide_frame * EXPOSURE, Mount => MOUNT,
        dx => _round($offset->[0]), dy => _round($offset->[1]),
        RADistanceRaw => _round($ra), DECDistanceRaw => _round($dec),
        RADuration => int(abs($ra) * 100), RADirection => $ra < 0 ? 'East' : 'West',
        DECDuration => int(abs($dec) * 100), DECDirection => $dec < 0 ? 'South' : 'North',
        StarMass => 14000 + int(rand(500)), SNR => _round(40 + rand(5)), HFD => _round(2.1 + rand(0.2)),
        AvgDist => _round($distance));
    return $distance;
}

sub _star_lost_frame {
    my ($self) = @_;
    $self->_emit(StarLost => Frame => $self->{frame}, Time => 0 + $self->{guide_frame},
                 StarMass => 0, SNR => 0, AvgDist => 0, ErrorCode => 1,
                 Status => 'Star lost - low mass');
    $self->{state} = 'Guiding' if --$self->{lost_frames} <= 0 && $self->{state} eq 'LostLock';
}

# ---------------------------------------------------------------------------
# Settling

sub _begin_settle {
    my ($self, $settle) = @_;
    $self->{settle} = VeltorSim::Settle->new(%$settle);
    $self->{settle_reports} = 0;
    # A settle chosen to fail (--fail-settle) loses the star after two
    # Settling reports and never counts as settled before that.
    $self->{doomed_settle} = $self->{fail_settles} > 0;
    $self->{fail_settles}-- if $self->{doomed_settle};
    $self->_emit('SettleBegin');
}

sub _settle_frame {
    my ($self, $distance) = @_;
    my ($outcome, @members) = $self->{settle}->frame(EXPOSURE, $distance);
    if (@members) {
        $self->_emit(Settling => @members);
        $self->{settle_reports}++;
    }
    $outcome = 'settling' if $outcome eq 'settled' && $self->{doomed_settle};
    $self->_end_settle(undef) if $outcome eq 'settled';
    $self->_end_settle('timed out waiting for guiding to settle') if $outcome eq 'timeout';
}

sub _end_settle {
    my ($self, $error) = @_;
    my $settle = delete $self->{settle} or return;
    $self->{doomed_settle} = 0;
    $self->_emit(SettleDone => Status => $error ? 1 : 0, ($error ? (Error => $error) : ()),
                 TotalFrames => $settle->frames, DroppedFrames => 0);
}

# ---------------------------------------------------------------------------
# Helpers

sub _stop_now {
    my ($self) = @_;
    my $was = $self->{state} eq 'Paused' ? $self->{paused_from} : $self->{state};
    $self->{clock}->cancel(delete $self->{frame_timer});
    $self->_end_settle('guiding stopped');
    my $guiding = $was eq 'Calibrating' || $was eq 'Guiding' || $was eq 'LostLock';
    $self->_emit($guiding ? 'GuidingStopped' : 'LoopingExposuresStopped');
    $self->{state} = 'Stopped';
    $self->{goal} = undef;
    $self->{paused_from} = undef;
}

sub _cancel_stop {
    my ($self) = @_;
    $self->{clock}->cancel(delete $self->{stop_timer});
}

sub _resume {
    my ($self) = @_;
    $self->{state} = delete $self->{paused_from};
    $self->_emit('Resumed');
}

sub _select_region {
    my ($self, $x, $y, $w, $h) = @_;
    $self->{star} = [ _clamp($x + $w / 2, FRAME_WIDTH), _clamp($y + $h / 2, FRAME_HEIGHT) ];
}

sub _emit {
    my ($self, $name, @members) = @_;
    $self->{emit}->($name, @members);
}

sub _refuse { die { message => $_[0] } }

sub _seeing { return (rand() + rand() + rand() - 1.5) * SEEING }

sub _round { return 0 + sprintf('%.3f', $_[0]) }

sub _clamp {
    my ($value, $limit) = @_;
    return 0 if $value < 0;
    return $limit - 1 if $value >= $limit;
    return int($value);
}

1;
