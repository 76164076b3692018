package PackedApp;

=head1 NAME

PackedApp - the small program the end-to-end tests pack and run

=head1 DESCRIPTION

C<app_members()> gives the zip of a packed test program: the probe as
script/main.pl (see PackFixture), a module of its own (Probe::Greeting),
the core XS modules POSIX, Socket and List::Util with their libraries as
"lib/auto/.../*.so" members (and Tie::Hash, which POSIX loads), and a
companion library beside Socket's. C<run_app> runs a packed file and
parses the probe's report.

=cut

use strict;
use warnings;
use Exporter 'import';
use PackFixture qw(module_members probe_script run_packed parse_report);

our @EXPORT_OK = qw(app_members run_app greeting_text companion_bytes);

sub greeting_text { return "package Probe::Greeting;\nsub hello { 'hello from the zip' }\n1;\n" }

# Any bytes: a companion is only extracted, never loaded.
sub companion_bytes { return join '', map { chr } 0 .. 255 }

sub app_members {
    return (
        'lib/', 'script/',
        'script/main.pl'                   => probe_script(),
        'lib/Probe/Greeting.pm'            => greeting_text(),
        'lib/auto/Socket/libsockhelper.so.1' => companion_bytes(),
        module_members(qw(POSIX Socket List::Util Tie::Hash)),
    );
}

# run_app($packed, %run_packed_options): the run's result with "report"
# (the probe's lines) and "temp" (its TUK_TEMP).
sub run_app {
    my ($packed, %opt) = @_;
    my $r = run_packed($packed, %opt);
    $r->{report} = parse_report($r->{out});
    ($r->{temp}) = @{ $r->{report}{'env:TUK_TEMP'} || [] };
    return $r;
}

1;
