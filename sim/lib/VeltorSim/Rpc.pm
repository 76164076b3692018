package VeltorSim::Rpc;

=head1 NAME

VeltorSim::Rpc - JSON-RPC 2.0 requests of the VELTOR simulator

=head1 DESCRIPTION

Turns one request line into one response line: decodes the JSON, checks the
method's parameters and calls the guider. Errors use the JSON-RPC codes:
-32700 for a line that is not JSON (with id null), -32600 for JSON that is
not a request, -32601 for an unknown method, -32602 for wrong parameters,
-32603 for a fault of the simulator itself, and 1 for a request the guider
refuses in its present state. A request without an "id" is answered with id
null.

Parameters may be given by position (an array) or by name (an object).

=cut

use strict;
use warnings;
use B ();
use JSON::PP ();

my $json = JSON::PP->new->utf8->allow_nonref;

my %METHODS = (
    guide             => \&_guide,
    dither            => \&_dither,
    stop_capture      => sub { $_[0]->stop_capture; 0 },
    loop              => sub { $_[0]->loop; 0 },
    get_app_state     => sub { $_[0]->app_state },
    set_connected     => \&_set_connected,
    get_connected     => sub { _json_bool($_[0]->connected) },
    set_paused        => \&_set_paused,
    get_paused        => sub { _json_bool($_[0]->paused) },
    get_calibrated    => sub { _json_bool($_[0]->calibrated) },
    set_lock_position => \&_set_lock_position,
    get_lock_position => sub { $_[0]->lock_position },
    shutdown          => sub { 0 },
);

# fail_methods: method name => message of the error every call gets.
sub new {
    my ($class, %args) = @_;
    return bless {
        guider       => $args{guider},
        lines        => $args{lines},
        fail_methods => $args{fail_methods} || {},
    }, $class;
}

# Returns the response line, the method name (undef when the line was no
# valid request) and whether the call succeeded.
sub handle {
    my ($self, $text) = @_;
    my $lines = $self->{lines};
    my $request;
    eval { $request = $json->decode($text); 1 }
        or return ($lines->error(-32700, 'Parse error', undef), undef);
    return ($lines->error(-32600, 'Invalid Request', undef), undef)
        unless ref $request eq 'HASH';

    my $id = $request->{id};
    my $method = $request->{method};
    return ($lines->error(-32600, 'Invalid Request', $id), undef)
        unless _is_string($method);
    if (exists $self->{fail_methods}{$method}) {
        return ($lines->error(1, $self->{fail_methods}{$method}, $id), $method);
    }
    my $handler = $METHODS{$method}
        or return ($lines->error(-32601, 'Method not found', $id), $method);

    my $result;
    if (eval { $result = $handler->($self->{guider}, $request->{params}); 1 }) {
        return ($lines->result($result, $id), $method, 1);
    }
    my $error = $@;
    if (ref $error eq 'HASH') {
        return ($lines->error($error->{code} // 1, $error->{message}, $id), $method);
    }
    chomp $error;
    return ($lines->error(-32603, "Internal error: $error", $id), $method);
}

# ---------------------------------------------------------------------------
# Methods with parameters

sub _guide {
    my ($guider, $params) = @_;
    my ($settle, $recalibrate, $roi) = _args($params, qw(settle recalibrate roi));
    my %args = (settle => _settle($settle));
    $args{recalibrate} = _bool($recalibrate, 'recalibrate') if defined $recalibrate;
    if (defined $roi) {
        _invalid('roi must be an array [x, y, width, height]')
            unless ref $roi eq 'ARRAY' && @$roi == 4 && !grep { !_is_number($_) } @$roi;
        _invalid('roi width and height must be greater than 0')
            unless $roi->[2] > 0 && $roi->[3] > 0;
        $args{roi} = $roi;
    }
    $guider->guide(%args);
    return 0;
}

sub _dither {
    my ($guider, $params) = @_;
    my ($amount, $ra_only, $settle) = _args($params, qw(amount raOnly settle));
    _number($amount, 'amount');
    _invalid('amount must not be negative') if $amount < 0;
    $guider->dither(
        amount  => $amount,
        ra_only => defined $ra_only ? _bool($ra_only, 'raOnly') : 0,
        settle  => _settle($settle),
    );
    return 0;
}

sub _set_connected {
    my ($guider, $params) = @_;
    my ($on) = _args($params, 'connect');
    $guider->set_connected(_bool($on, 'connect'));
    return 0;
}

sub _set_paused {
    my ($guider, $params) = @_;
    my ($on, $mode) = _args($params, qw(paused type));
    $on = _bool($on, 'paused');
    _invalid('the pause type must be "full"')
        if defined $mode && (ref $mode || $mode ne 'full');
    $guider->set_paused($on, defined $mode);
    return 0;
}

sub _set_lock_position {
    my ($guider, $params) = @_;
    my ($x, $y, $exact) = _args($params, qw(x y exact));
    _number($x, 'x');
    _number($y, 'y');
    _bool($exact, 'exact') if defined $exact;
    $guider->set_lock_position($x, $y);
    return 0;
}

# ---------------------------------------------------------------------------
# Parameter checks

sub _settle {
    my ($settle) = @_;
    _invalid('settle must be an object with pixels, time and timeout')
        unless ref $settle eq 'HASH';
    my %checked;
    for my $name (qw(pixels time timeout)) {
        _number($settle->{$name}, "settle $name");
        _invalid("settle $name must not be negative") if $settle->{$name} < 0;
        $checked{$name} = $settle->{$name};
    }
    return \%checked;
}

sub _args {
    my ($params, @names) = @_;
    return () unless defined $params;
    return @{$params}[ 0 .. $#names ] if ref $params eq 'ARRAY';
    return @{$params}{@names} if ref $params eq 'HASH';
    _invalid('params must be an array or an object');
}

sub _number {
    my ($value, $what) = @_;
    _invalid("$what must be a number") unless _is_number($value);
}

# A JSON number, not a string that happens to look like one.
sub _is_number {
    my ($value) = @_;
    return 0 if !defined $value || ref $value;
    my $flags = B::svref_2object(\$value)->FLAGS;
    return !($flags & B::SVf_POK) && ($flags & (B::SVf_IOK | B::SVf_NOK)) ? 1 : 0;
}

sub _is_string {
    my ($value) = @_;
    return 0 if !defined $value || ref $value;
    return B::svref_2object(\$value)->FLAGS & B::SVf_POK ? 1 : 0;
}

sub _bool {
    my ($value, $what) = @_;
    _invalid("$what must be true or false") unless JSON::PP::is_bool($value);
    return $value ? 1 : 0;
}

sub _json_bool { return $_[0] ? JSON::PP::true() : JSON::PP::false() }

sub _invalid { die { code => -32602, message => "Invalid params: $_[0]" } }

1;
