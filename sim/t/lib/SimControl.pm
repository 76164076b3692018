package SimControl;

=head1 NAME

SimControl - start, talk to and stop the VELTOR simulator in tests

=head1 SYNOPSIS

  my $sim = SimControl->start(qw(--time-scale 0.02 --state Guiding));
  my $client = $sim->connect;
  $client->send('{"method":"get_app_state","id":1}');
  my $line = $client->read_until(qr/"jsonrpc"/);
  print $sim->requests;          # every request line the simulator received
  $sim->stop;

=head1 DESCRIPTION

Each simulator runs on a free port of 127.0.0.1 with a request log and a
verbose log in its own scratch directory. Every wait is bounded: a test
never hangs on a simulator that does not answer.

The built program (build/bin/veltor-sim) is used when it exists, the
source copy (sim/bin/veltor-sim) otherwise.

=cut

use strict;
use warnings;
use IO::Select;
use IO::Socket::INET;
use POSIX ();
use Time::HiRes ();
use TukTest qw(bin source_dir free_port scratch_dir slurp);

sub program {
    my $built = bin('veltor-sim');
    return -x $built ? $built : source_dir() . '/sim/bin/veltor-sim';
}

# Starts a simulator with @options (a port is chosen here) and waits, at
# most 15 seconds, for its ready line. A port taken between choosing and
# binding makes it try again on another one.
sub start {
    my ($class, @options) = @_;
    for my $attempt (1 .. 5) {
        my $self = $class->_spawn(@options);
        return $self if $self->_wait_ready(15);
        my $err = slurp("$self->{dir}/sim.err") // '';
        $self->stop;
        die "veltor-sim did not start: $err" unless $err =~ /cannot listen/;
    }
    die "veltor-sim: no free port found\n";
}

sub _spawn {
    my ($class, @options) = @_;
    my $dir = scratch_dir();
    my $port = free_port();
    pipe(my $ready_r, my $ready_w) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        close $ready_r;
        open STDIN, '<', '/dev/null';
        open STDOUT, '>&', $ready_w or POSIX::_exit(126);
        open STDERR, '>', "$dir/sim.err" or POSIX::_exit(126);
        { no warnings 'exec'; exec program(), '--port', $port, '--request-log', "$dir/requests", '--verbose', @options; }
        POSIX::_exit(127);
    }
    close $ready_w;
    return bless { pid => $pid, port => $port, dir => $dir, ready => $ready_r }, $class;
}

sub _wait_ready {
    my ($self, $timeout) = @_;
    my $select = IO::Select->new($self->{ready});
    return 0 unless $select->can_read($timeout);
    my $line = readline $self->{ready};
    return defined $line && $line =~ /listening on/;
}

sub port { return $_[0]{port} }

# Every request line received so far, byte for byte.
sub requests { return slurp("$_[0]{dir}/requests") // '' }

# The simulator's own log (it runs with --verbose).
sub log_text { return slurp("$_[0]{dir}/sim.err") // '' }

# Waits until the log matches $pattern; returns whether it did.
sub wait_log {
    my ($self, $pattern, $timeout) = @_;
    my $deadline = Time::HiRes::time() + ($timeout // 10);
    while (Time::HiRes::time() < $deadline) {
        return 1 if $self->log_text =~ $pattern;
        Time::HiRes::sleep(0.02);
    }
    return 0;
}

# Waits for the simulator to end by itself; returns its exit status, or
# undef when it was still running after $timeout seconds.
sub wait_exit {
    my ($self, $timeout) = @_;
    return $self->{status} if exists $self->{status};
    my $deadline = Time::HiRes::time() + ($timeout // 10);
    while (Time::HiRes::time() < $deadline) {
        if (waitpid($self->{pid}, POSIX::WNOHANG()) == $self->{pid}) {
            $self->{status} = $? >> 8;
            return $self->{status};
        }
        Time::HiRes::sleep(0.02);
    }
    return undef;
}

sub stop {
    my ($self) = @_;
    return if exists $self->{status};
    $self->{status} = end_process($self->{pid});
}

# Ends a child process: TERM, at most 5 seconds to go, then KILL. Returns
# its exit status (undef when a signal ended it).
sub end_process {
    my ($pid) = @_;
    kill 'TERM', $pid;
    my $deadline = Time::HiRes::time() + 5;
    while (Time::HiRes::time() < $deadline) {
        if (waitpid($pid, POSIX::WNOHANG()) == $pid) {
            return ($? & 127) ? undef : $? >> 8;
        }
        Time::HiRes::sleep(0.02);
    }
    kill 'KILL', $pid;
    waitpid($pid, 0);
    return undef;
}

sub DESTROY { $_[0]->stop }

sub connect {
    my ($self) = @_;
    return SimControl::Client->new($self->{port});
}

package SimControl::Client;

# A line client for tests: sends request lines, reads lines with a bound.

sub new {
    my ($class, $port) = @_;
    my $sock = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, Proto => 'tcp')
        or die "connect to 127.0.0.1:$port: $@";
    binmode $sock;
    $sock->autoflush(1);
    return bless { sock => $sock, buffer => '', lines => [] }, $class;
}

sub send {
    my ($self, $line) = @_;
    print { $self->{sock} } "$line\r\n";
}

sub send_raw {
    my ($self, $bytes) = @_;
    print { $self->{sock} } $bytes;
}

# The next line (with its line end), or undef at the end of the stream or
# after $timeout seconds.
sub read_line {
    my ($self, $timeout) = @_;
    my $deadline = Time::HiRes::time() + ($timeout // 10);
    while ($self->{buffer} !~ /\n/) {
        my $left = $deadline - Time::HiRes::time();
        return undef if $left <= 0;
        return undef unless IO::Select->new($self->{sock})->can_read($left);
        my $got = sysread($self->{sock}, my $chunk, 65536);
        if (!$got) {
            $self->{eof} = 1;
            return undef;
        }
        $self->{buffer} .= $chunk;
    }
    $self->{buffer} =~ s/\A([^\n]*\n)//;
    push @{ $self->{lines} }, $1;
    return $1;
}

# Reads until a line matches $pattern; returns that line, or undef.
sub read_until {
    my ($self, $pattern, $timeout) = @_;
    my $deadline = Time::HiRes::time() + ($timeout // 10);
    while (1) {
        my $left = $deadline - Time::HiRes::time();
        return undef if $left <= 0;
        my $line = $self->read_line($left);
        return undef unless defined $line;
        return $line if $line =~ $pattern;
    }
}

# Sends a request and returns its response line.
sub call {
    my ($self, $request, $timeout) = @_;
    $self->send($request);
    return $self->read_until(qr/^\{"jsonrpc"/, $timeout);
}

# Every line read so far, in order.
sub lines { return @{ $_[0]{lines} } }

# True once the server has closed the connection (within $timeout).
sub closed {
    my ($self, $timeout) = @_;
    my $deadline = Time::HiRes::time() + ($timeout // 10);
    while (!$self->{eof} && Time::HiRes::time() < $deadline) {
        $self->read_line($deadline - Time::HiRes::time());
    }
    return $self->{eof} ? 1 : 0;
}

sub close { close $_[0]{sock} }

1;
