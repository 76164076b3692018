package Bench::Instructions;

=head1 NAME

Bench::Instructions - instructions a whole run executes, counted by valgrind

=head1 SYNOPSIS

    use Bench::Instructions qw(have_valgrind instructions);

    my $count = instructions(['build/bin/skysteer', 'version'], env => { TUK_TMPDIR => $dir });

=head1 DESCRIPTION

Wall-clock times on a shared machine move with everything else it runs;
the number of instructions a run executes does not. C<instructions> runs a
command under callgrind (valgrind's tool), following child processes (the
launcher starts the script host), and returns the instructions of all of
them added up. It is slow (a run takes some seconds), so the benchmark
counts once per program, and only when asked.

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Temp ();

our @EXPORT_OK = qw(have_valgrind instructions);

sub have_valgrind {
    return scalar grep { -x "$_/valgrind" } split /:/, $ENV{PATH} // '';
}

sub instructions {
    my ($argv, %opt) = @_;
    my $dir = File::Temp->newdir;
    my $pid = fork // die "fork: $!\n";
    if ($pid == 0) {
        while (my ($name, $value) = each %{ $opt{env} || {} }) {
            if (defined $value) { $ENV{$name} = $value } else { delete $ENV{$name} }
        }
        open STDOUT, '>', '/dev/null' or exit 126;
        open STDERR, '>', "$dir/log" or exit 126;
        exec 'valgrind', '--tool=callgrind', '--trace-children=yes',
             "--callgrind-out-file=$dir/out.%p", @$argv;
        exit 127;
    }
    waitpid($pid, 0);
    die "valgrind run failed (status $?): @$argv\n" if $?;
    open my $log, '<', "$dir/log" or die "cannot read valgrind's log: $!\n";
    my $total = 0;
    while (<$log>) {
        $total += $1 =~ tr/,//dr if /Collected\s*:\s*([\d,]+)/;
    }
    return $total;
}

1;
