package VeltorSim::Server;

=head1 NAME

VeltorSim::Server - the TCP event server of the VELTOR simulator

=head1 DESCRIPTION

Listens on one address and port and serves any number of clients at once
with one select loop. A client that connects gets a C<Version> event and an
C<AppState> event with the current state; each request line it sends gets
one response line, sent to that client only; events go to every connected
client. Writes never block the loop: each client has its own output queue.

The fault options (see the manual of veltor-sim) that concern lines and
connections live here: lines sent on connect, before responses and at the
start of a settle, unrelated events before responses, response delays, and
connections closed in the middle of a settle.

=cut

use strict;
use warnings;
use Errno ();
use JSON::PP ();
use IO::Select;
use IO::Socket::INET;
use Time::HiRes ();

use constant SHUTDOWN_GRACE => 5;    # real seconds to deliver the last lines

sub new {
    my ($class, %args) = @_;
    my $self = bless {
        address  => $args{address},
        port     => $args{port},
        clock    => $args{clock},
        lines    => $args{lines},
        verbose  => $args{verbose},
        faults   => $args{faults} || {},
        clients  => [],
        next_id  => 1,
        holding  => 0,
        held     => [],
        noise_n  => 0,
    }, $class;
    if (defined $args{request_log}) {
        open(my $log, '>:raw', $args{request_log})
            or die "cannot write the request log $args{request_log}: $!\n";
        $log->autoflush(1);
        $self->{request_log} = $log;
    }
    return $self;
}

sub set_rpc    { $_[0]{rpc} = $_[1] }
sub set_guider { $_[0]{guider} = $_[1] }

# Opens the listening socket; returns the port (useful with port 0).
sub listen {
    my ($self) = @_;
    my $listener = IO::Socket::INET->new(
        LocalAddr => $self->{address},
        LocalPort => $self->{port},
        Proto     => 'tcp',
        Listen    => 16,
        ReuseAddr => 1,
    ) or die "cannot listen on $self->{address}:$self->{port}: $@\n";
    $listener->blocking(0);
    $self->{listener} = $listener;
    return $listener->sockport;
}

# The guider's emit callback. Events raised while a request is being
# handled wait until its response has gone out.
sub emit_event {
    my ($self, $name, @members) = @_;
    my $line = $self->{lines}->event($name, @members);
    if ($self->{holding}) {
        push @{ $self->{held} }, [ $name, $line ];
        return;
    }
    $self->_broadcast($name, $line);
}

sub run {
    my ($self) = @_;
    my $clock = $self->{clock};
    while (1) {
        my $read = IO::Select->new;
        my $write = IO::Select->new;
        $read->add($self->{listener}) if $self->{listener};
        for my $client (@{ $self->{clients} }) {
            $read->add($client->{sock}) unless $client->{eof} || $client->{closing};
            $write->add($client->{sock}) if length $client->{out};
        }
        my $timeout = $clock->wait_time;
        if ($self->{shutdown_at}) {
            $timeout = 0.05 if !defined $timeout || $timeout > 0.05;
        }
        my ($readable, $writable) = IO::Select->select($read, $write, undef, $timeout);
        for my $sock (@{ $readable || [] }) {
            if ($self->{listener} && $sock == $self->{listener}) {
                $self->_accept;
            } elsif (my $client = $self->_client_of($sock)) {
                $self->_read($client);
            }
        }
        for my $sock (@{ $writable || [] }) {
            my $client = $self->_client_of($sock) or next;
            $self->_flush($client);
        }
        $clock->run_due;
        $self->_close_finished;
        if ($self->{shutdown_at}) {
            last if !@{ $self->{clients} } || Time::HiRes::time() > $self->{shutdown_at};
        }
    }
    $self->_drop($_) for @{ $self->{clients} };
}

# ---------------------------------------------------------------------------
# Clients

sub _accept {
    my ($self) = @_;
    my $sock = $self->{listener}->accept or return;
    $sock->blocking(0);
    binmode $sock;
    my $client = { sock => $sock, id => $self->{next_id}++, in => '', out => '', queue => [] };
    push @{ $self->{clients} }, $client;
    $self->_note("client $client->{id} connected from " . $sock->peerhost);
    my $lines = $self->{lines};
    $self->_send($client, _raw_lines($self->{faults}{on_connect}));
    $self->_send($client, $lines->event(Version => VeltorVersion => '2.6-sim', VeltorSubver => '',
                                        OverlapSupport => JSON::PP::true(), MsgVersion => 1));
    $self->_send($client, $lines->event(AppState => State => $self->{guider}->app_state));
}

sub _read {
    my ($self, $client) = @_;
    my $got = sysread($client->{sock}, my $buffer, 65536);
    if (!defined $got) {
        return if $!{EAGAIN} || $!{EWOULDBLOCK} || $!{EINTR};
        $self->_note("client $client->{id} read error: $!");
        $self->_drop($client);
        return;
    }
    if ($got == 0) {
        # The client has finished sending; it still gets the answers to
        # what it sent before its connection is closed.
        $client->{eof} = 1;
        return;
    }
    $client->{in} .= $buffer;
    while ($client->{in} =~ s/\A([^\n]*\n)//) {
        my $line = $1;
        print { $self->{request_log} } $line if $self->{request_log};
        push @{ $client->{queue} }, $line;
    }
    $self->_work_queue($client);
}

# Handles a client's request lines in order; with a response delay each
# line waits that long before it is handled.
sub _work_queue {
    my ($self, $client) = @_;
    my $delay = $self->{faults}{response_delay} || 0;
    while (@{ $client->{queue} } && !$client->{busy} && !$client->{gone}) {
        if ($delay > 0) {
            $client->{busy} = 1;
            $self->{clock}->after_real($delay, sub {
                $client->{busy} = 0;
                return if $client->{gone};
                $self->_handle_line($client, shift @{ $client->{queue} });
                $self->_work_queue($client);
            });
            return;
        }
        $self->_handle_line($client, shift @{ $client->{queue} });
    }
}

sub _handle_line {
    my ($self, $client, $line) = @_;
    (my $text = $line) =~ s/\r?\n\z//;
    return if $text =~ /\A\s*\z/;
    $self->_note("client $client->{id} <- $text");

    $self->{holding} = 1;
    my ($response, $method, $ok) = $self->{rpc}->handle($text);
    $self->{holding} = 0;

    my $faults = $self->{faults};
    my $out = '';
    $out .= $self->_noise_event for 1 .. ($faults->{noise} || 0);
    $out .= _raw_lines($faults->{before_response});
    $self->_send($client, $out . $response);
    $self->_note("client $client->{id} -> " . ($response =~ s/\r\n\z//r));

    my $held = $self->{held};
    $self->{held} = [];
    $self->_broadcast(@$_) for @$held;
    $self->_begin_shutdown if $ok && $method eq 'shutdown';
}

sub _broadcast {
    my ($self, $name, $line) = @_;
    $self->_send($_, $line) for @{ $self->{clients} };
    my $faults = $self->{faults};
    if ($name eq 'SettleBegin' && $faults->{in_settle}) {
        my $raw = _raw_lines($faults->{in_settle});
        $self->_send($_, $raw) for @{ $self->{clients} };
    }
    if ($name eq 'Settling' && $faults->{drop_in_settle}) {
        $faults->{drop_in_settle}--;
        $self->_note('closing every connection in the middle of the settle');
        $_->{closing} = 1 for @{ $self->{clients} };
    }
}

# Unrelated events that a busy guider may send at any time.
sub _noise_event {
    my ($self) = @_;
    my $lines = $self->{lines};
    my $n = $self->{noise_n}++ % 3;
    return $lines->event(Alert => Msg => 'simulated alert: clouds ahead', Type => 'info') if $n == 0;
    return $lines->event(GuideStep => Frame => 0, Time => 0, Mount => 'Simulator', dx => 0, dy => 0)
        if $n == 1;
    return $lines->event('ConfigurationChange');
}

sub _raw_lines {
    my ($lines) = @_;
    return join '', map { "$_\r\n" } @{ $lines || [] };
}

sub _send {
    my ($self, $client, $text) = @_;
    return if $client->{gone} || $client->{closing} || !length $text;
    $client->{out} .= $text;
    $self->_flush($client);
}

sub _flush {
    my ($self, $client) = @_;
    while (length $client->{out}) {
        my $wrote = syswrite($client->{sock}, $client->{out});
        if (!defined $wrote) {
            return if $!{EAGAIN} || $!{EWOULDBLOCK} || $!{EINTR};
            $self->_note("client $client->{id} write error: $!");
            $self->_drop($client);
            return;
        }
        substr($client->{out}, 0, $wrote, '');
    }
}

# Closes clients that are done: closed on purpose, or finished sending,
# once their queued lines are answered and written.
sub _close_finished {
    my ($self) = @_;
    for my $client (@{ $self->{clients} }) {
        next unless $client->{closing} || $client->{eof};
        next if length $client->{out};
        next if !$client->{closing} && (@{ $client->{queue} } || $client->{busy});
        $self->_drop($client);
    }
}

sub _drop {
    my ($self, $client) = @_;
    return if $client->{gone};
    $client->{gone} = 1;
    close $client->{sock};
    $self->{clients} = [ grep { $_ != $client } @{ $self->{clients} } ];
    $self->_note("client $client->{id} closed");
}

sub _client_of {
    my ($self, $sock) = @_;
    for my $client (@{ $self->{clients} }) {
        return $client if $client->{sock} == $sock;
    }
    return undef;
}

sub _begin_shutdown {
    my ($self) = @_;
    $self->_note('shutting down');
    close $self->{listener};
    $self->{listener} = undef;
    $_->{closing} = 1 for @{ $self->{clients} };
    $self->{shutdown_at} = Time::HiRes::time() + SHUTDOWN_GRACE;
}

sub _note {
    my ($self, $text) = @_;
    print STDERR "veltor-sim: $text\n" if $self->{verbose};
}

1;
