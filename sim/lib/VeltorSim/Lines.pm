package VeltorSim::Lines;

=head1 NAME

VeltorSim::Lines - the text of the lines the VELTOR simulator sends

=head1 DESCRIPTION

Event and response lines are JSON objects whose members come in a fixed
order, because clients such as skysteer recognise them by text patterns
rather than by parsing: an event starts with C<"Event">, a response reads
C<"jsonrpc">, then C<"result"> or C<"error">, then C<"id">. Every line ends
with CR LF.

With C<pad_to> set, each line is padded with an extra member to at least
that many bytes, to exercise clients on very long lines.

=cut

use strict;
use warnings;
use JSON::PP ();
use Time::HiRes ();

my $json = JSON::PP->new->allow_nonref->canonical;

sub new {
    my ($class, %args) = @_;
    return bless {
        host     => $args{host} // 'localhost',
        instance => $args{instance} // 1,
        pad_to   => $args{pad_to} // 0,
    }, $class;
}

# An event line: "Event", then time, host and instance, then @members
# (name => value pairs) in the order given.
sub event {
    my ($self, $name, @members) = @_;
    my $timestamp = 0 + sprintf('%.3f', Time::HiRes::time());
    my @pairs = (Event => $name, Timestamp => $timestamp,
                 Host => $self->{host}, Inst => 0 + $self->{instance}, @members);
    my $body = _members(@pairs);
    my $padding = $self->_padding(length($body) + 4);
    $body .= ',' . _members(Padding => $padding) if defined $padding;
    return "{$body}\r\n";
}

sub result {
    my ($self, $result, $id) = @_;
    return $self->_response(',' . _members(result => $result), $id);
}

sub error {
    my ($self, $code, $message, $id) = @_;
    my $error = '{' . _members(code => 0 + $code, message => $message) . '}';
    return $self->_response(qq{,"error":$error}, $id);
}

sub _response {
    my ($self, $member, $id) = @_;
    my $head = '"jsonrpc":"2.0"';
    my $tail = $member . ',"id":' . $json->encode($id);
    my $padding = $self->_padding(length($head) + length($tail) + 4);
    $head .= ',' . _members(padding => $padding) if defined $padding;
    return "{$head$tail}\r\n";
}

# Filler text that brings a line of $length bytes up to pad_to, or undef.
sub _padding {
    my ($self, $length) = @_;
    my $missing = $self->{pad_to} - $length - length(',"Padding":""');
    return undef if $missing <= 0;
    return 'x' x $missing;
}

sub _members {
    my @pairs = @_;
    my @text;
    while (my ($name, $value) = splice @pairs, 0, 2) {
        push @text, $json->encode($name) . ':' . $json->encode($value);
    }
    return join ',', @text;
}

1;
