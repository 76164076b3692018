#!/usr/bin/perl
#
# skysteer - drive the VELTOR telescope-guiding application from the command
# line through VELTOR's JSON-RPC event server.
#
# This one file is the whole client: option parsing and dispatch, the
# connection and the pattern matching of VELTOR's lines, and the commands.
# It must run on any Perl 5 with core modules only, because the same file is
# packed into the self-contained skysteer executable.

use strict;
use warnings;
use Getopt::Std;
use IO::Socket::INET;

my $VERSION_TEXT = '0.9';

my $host = '127.0.0.1';
my $port = 4400;
my $sock;

my %handlers = (
    guide             => \&do_guide,
    dither            => \&do_dither,
    stop              => \&do_stop,
    connect           => \&do_connect,
    disconnect        => \&do_disconnect,
    appstate          => \&do_appstate,
    pause             => \&do_pause,
    resume            => \&do_resume,
    set_lock_position => \&do_set_lock_position,
    any               => \&do_any,
    shutdown          => \&do_shutdown,
    listen            => \&do_listen,
);

main();

sub main {
    my %opts;
    getopts('h:i:o:', \%opts);
    $| = 1;

    $host = $opts{h} if defined $opts{h};
    $port = 4400 + numeric_value($opts{i}) - 1 if defined $opts{i};

    my $command = @ARGV ? lc(shift @ARGV) : '';
    my @args = @ARGV;

    if ($command eq 'version') {
        print "$VERSION_TEXT\n";
        exit 0;
    }
    my $handler = $handlers{$command} or usage();

    # A write to a connection VELTOR has closed must not kill the client:
    # the loss shows up as the end of the stream at the next read.
    $SIG{PIPE} = 'IGNORE' if exists $SIG{PIPE};

    my $status;
    my $ok = eval { $status = $handler->(@args); 1 };
    if (!$ok) {
        $status = $@;
        $status =~ s/\n\z//;
    }

    if (defined $status && length $status) {
        print "$status\n";
        write_status_file($opts{o}, $ok, $status) if defined $opts{o};
    }
    exit($ok ? 0 : 1);
}

# The status file holds one line: "OK" or "ERROR", a space and the status.
# A file that cannot be written is not a command failure: it ends the
# program as an uncaught error after the status line is already out.
sub write_status_file {
    my ($path, $ok, $status) = @_;
    open(my $fh, '>', $path) or die "$path: $!\n";
    print {$fh} ($ok ? 'OK' : 'ERROR'), " $status\n";
    close($fh) or die "$path: $!\n";
}

# Leading decimal number of a word (sign, digits, fraction, exponent);
# a missing word or one without a numeric part reads as 0.
sub numeric_value {
    my ($word) = @_;
    return 0 unless defined $word;
    return 0 unless $word =~ /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)/;
    return $1 + 0;
}

sub HELP_MESSAGE {
    my ($fh) = @_;
    print {$fh} "Options: -h VELTOR_HOST, -i VELTOR_INSTANCE, -o OUTPUT_FILE.\n",
        "Run skysteer without a command for the list of commands.\n";
}

sub VERSION_MESSAGE {
    my ($fh) = @_;
    print {$fh} "skysteer version $VERSION_TEXT\n";
}

sub usage {
    print <<'USAGE';
skysteer - control VELTOR

Usage:
  skysteer [OPTIONS] command arg...
  skysteer guide  settle_pixels settle_time settle_timeout    - start guiding wait for guiding to settle
  skysteer dither dither_pixels settle_pixels settle_time settle_timeout    - dither and wait for guiding to settle
  skysteer stop                                               - stop guiding or looping exposures
  skysteer connect                                            - connect equipment
  skysteer disconnect                                         - disconnect equipment
  skysteer appstate                                           - check application state
  skysteer pause [full]                                       - pause guiding
  skysteer resume                                             - resume guiding
  skysteer set_lock_position X Y                              - set the current lock position
  skysteer shutdown                                           - shutdown veltor
  skysteer listen                                             - display veltor events
  skysteer any METHOD [PARAMS | @FILENAME]                    - call server method METHOD with parameters (JSON)
                                                                   from the command-line, or in the named file (excluding
                                                                   the @-sign)
  skysteer version                                            - display skysteer version

Options:
  -h VELTOR_HOST                          - hostname or IP address of machine running VELTOR (default: localhost)
  -i VELTOR_INSTANCE                      - which VELTOR instance (default: 1)
  -o OUTPUT_FILE                        - write command status to file OUTPUT_FILE. Command status is a single line
                                          starting with 'OK' or 'ERROR' followed by a status message

Examples:
  Start guiding and wait for guiding to settle to within 1.5 pixels for at least 8 seconds:

      skysteer guide 1.5 8 300

  Dither VELTOR by up to 3 pixels, then wait for guiding to settle

      skysteer dither 3 1.5 8 300

  Stop guiding

      skysteer stop
USAGE
    exit 1;
}

# ---------------------------------------------------------------------------
# Connection to VELTOR and the matching of its lines. The client parses no
# JSON: it recognises the lines it waits for by fixed text patterns.

sub connect_veltor {
    # A host text ending in ":port" connects to that port; the socket
    # module takes it from the address itself.
    $sock = IO::Socket::INET->new(
        PeerAddr => $host,
        PeerPort => $port,
        Proto    => 'tcp',
    ) or die "Cannot connect to VELTOR at $host:$port. Is VELTOR running and server enabled?\n";
    binmode $sock;
    $sock->autoflush(1);
}

sub send_request {
    my ($request) = @_;
    print {$sock} "$request\r\n";
}

sub read_line {
    my $line = <$sock>;
    die "VELTOR exited\n" unless defined $line;
    return $line;
}

sub wait_resp {
    while (1) {
        my $line = read_line();
        return $line if $line =~ /"jsonrpc".*,"result":.*,"id":1[^\d]/;
        if ($line =~ /"jsonrpc".*,"error":(.*),"id":((1[^\d])|null)/) {
            my $error = $1;
            print STDERR "$error\n";
            my $message = $error =~ /.*"message":"(.*)"/ ? $1 : $error;
            die "$message\n";
        }
    }
}

sub wait_settle_done {
    while (1) {
        my $line = read_line();
        next if $line =~ /"Event":"GuideStep"/;
        print $line;
        next unless $line =~ /"Event":"SettleDone"/;
        die "$1\n" if $line =~ /"Error":"([^"]+)"/;
        return;
    }
}

sub wait_app_state {
    while (1) {
        my $line = read_line();
        return $1 if $line =~ /"Event":"AppState".*,"State":"([^"]*)/;
    }
}

sub request_and_wait {
    my ($request) = @_;
    send_request($request);
    return wait_resp();
}

# Connects, sends the command's first request and returns its response.
sub call_veltor {
    my ($request) = @_;
    connect_veltor();
    return request_and_wait($request);
}

# ---------------------------------------------------------------------------
# Commands. Argument words go into the request text exactly as typed.

sub do_guide {
    my ($settle_px, $settle_time, $timeout, @region) = @_;
    usage() unless numeric_value($settle_px) >= 0
        && numeric_value($settle_time) >= 0
        && numeric_value($timeout) > 5;

    my ($x, $y, $w, $h) = @region;
    if (defined $region[0]
        && $region[0] =~ /^(\d+)\D(\d+)[^\d+-]([+-]?\d+)[^\d+-]([+-]?\d+)$/) {
        ($w, $h, $x, $y) = ($1, $2, $3, $4);
    }
    my $roi = defined $h ? qq{,"roi":[$x,$y,$w,$h]} : '';

    call_veltor(qq{{"method":"guide","params":{"settle":{"pixels":$settle_px,"time":$settle_time,"timeout":$timeout}$roi},"id":1}});
    wait_settle_done();
    return 'guiding started';
}

sub do_dither {
    my ($dither_px, $settle_px, $settle_time, $timeout) = @_;
    usage() unless numeric_value($dither_px) >= 0.1
        && numeric_value($settle_time) >= 0
        && numeric_value($timeout) > 5;

    call_veltor(qq{{"method":"dither","params":[$dither_px,false,{"pixels":$settle_px,"time":$settle_time,"timeout":$timeout}],"id":1}});
    wait_settle_done();
    return 'dither complete';
}

sub do_stop {
    call_veltor('{"method":"stop_capture","id":1}');
    while (1) {
        my $line = request_and_wait('{"method":"get_app_state","id":1}');
        return 'stopped' if $line =~ /"result"\s*:\s*"Stopped"/;
        sleep 1;
    }
}

sub do_connect {
    call_veltor('{"method":"set_connected","params":[true],"id":1}');
    return 'connected';
}

sub do_disconnect {
    call_veltor('{"method":"set_connected","params":[false],"id":1}');
    return 'disconnected';
}

sub do_appstate {
    connect_veltor();
    return wait_app_state();
}

sub do_pause {
    my ($mode) = @_;
    my $params = (defined $mode && $mode ne '' && $mode ne '0') ? 'true,"full"' : 'true';
    call_veltor(qq{{"method":"set_paused","params":[$params],"id":1}});
    return 'paused';
}

sub do_resume {
    call_veltor('{"method":"set_paused","params":[false],"id":1}');
    return 'resumed';
}

sub do_set_lock_position {
    my ($x, $y) = @_;
    usage() unless numeric_value($x) >= 0 && numeric_value($y) >= 0;
    $x = '' unless defined $x;
    $y = '' unless defined $y;
    call_veltor(qq{{"method":"set_lock_position","params":{"x":$x,"y":$y},"id":1}});
    return 'set_lock_position';
}

sub do_shutdown {
    call_veltor('{"method":"shutdown","id":1}');
    return 'shutdown';
}

sub do_any {
    my ($method, $params) = @_;
    $method = '' unless defined $method;
    $params = '[]' unless defined $params;
    if ($params =~ /^@(.*)\z/s) {
        $params = read_params_file($1);
    }
    $params =~ s/\n/ /g;

    return call_veltor(qq{{"method":"$method","params":$params,"id":1}});
}

sub read_params_file {
    my ($file) = @_;
    open(my $fh, '<', $file) or die "$file: $!\n";
    local $/;
    my $text = <$fh>;
    # A read failure (a directory, say) must not pass for an empty file.
    die "$file: $!\n" unless defined $text;
    close($fh);
    $text =~ s/\r\n/\n/g;
    return $text;
}

sub do_listen {
    connect_veltor();
    while (defined(my $line = <$sock>)) {
        print $line;
    }
    return undef;
}
