package Quib::Process;

=head1 NAME

Quib::Process - runs a program and collects what it writes

=head1 SYNOPSIS

    use Quib::Process qw(run_command);

    my $r = run_command(['ldd', $library]);
    my $r = run_command([$perl, '-c', $script], env => { QUIB_TRACE => $file },
                        each_line => sub { print STDERR $_[0] });
    # $r->{status} (as $?), $r->{output} (standard output and error together)

=head1 DESCRIPTION

quib runs perl (the trace), ldd and the writer tukl. C<run_command>
starts the program with standard input from the null device and its
standard output and error joined into one pipe, hands each line to
C<each_line> as it comes when given, and returns the exit status and the
whole output. A program that cannot be started gives status 127 and a
line saying why.

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Spec;

our @EXPORT_OK = qw(run_command);

sub run_command {
    my ($command, %opt) = @_;
    my $pid = open my $from, '-|';
    die "cannot start $command->[0]: $!\n" unless defined $pid;
    if ($pid == 0) {
        while (my ($name, $value) = each %{ $opt{env} || {} }) {
            if (defined $value) { $ENV{$name} = $value } else { delete $ENV{$name} }
        }
        open STDIN, '<', File::Spec->devnull;
        open STDERR, '>&', \*STDOUT;
        exec { $command->[0] } @$command or do { print "cannot run $command->[0]: $!\n"; exit 127 };
    }
    my $output = '';
    while (my $line = <$from>) {
        $opt{each_line}->($line) if $opt{each_line};
        $output .= $line;
    }
    close $from;
    return { status => $?, output => $output };
}

1;
