package SkysteerTable;

=head1 NAME

SkysteerTable - run skysteer command lines against the VELTOR simulator,
one table row per case

=head1 SYNOPSIS

  use SkysteerTable qw(run_table);

  run_table(
      { name        => 'connect',
        sim         => [],                                  # simulator options
        argv        => [qw(-h {HP} -o {SF} connect)],
        out         => "connected\n",
        status_file => "OK connected\n",
        requests    => qq({"method":"set_connected","params":[true],"id":1}\r\n) },
  );

=head1 DESCRIPTION

The program under test is C<perl client/script/skysteer.pl>. With the
environment variable SKYSTEER set to the path of an executable (the packed
skysteer), every table runs against that program instead, unchanged.

Each row runs the program once, in a scratch directory of its own, with a
simulator of its own when the row has C<sim>, and checks everything it
produced. Row keys:

=over

=item name, argv

The case's name and the program's arguments. In C<argv> and in expected
texts, C<{HP}> stands for "127.0.0.1:" and the simulator's port, C<{PORT}>
for that port, C<{INST}> for the VELTOR instance number that has that port,
C<{CLOSED}> for a port that nothing listens on, C<{DIR}> for the scratch
directory (also the working directory) and C<{SF}> for "{DIR}/status".

=item sim

Options of the simulator (see veltor-sim --help); absent means no
simulator runs.

=item out, err

Expected standard output and standard error: an exact text, a pattern, a
list of patterns that must all match, or a routine that gets the row's
placeholder values and returns one of these. C<err> defaults to nothing.

=item status

Expected exit status (default 0), or a routine that checks it.

=item status_file

Expected content of {SF}. Without this key the file must be as it was
before the run: absent, or as C<files> wrote it.

=item requests

Expected bytes of the request lines the simulator received: an exact text
(default: none at all) or a pattern.

=item files

Files (name => content) written into the scratch directory first.

=item meanwhile

A routine run in a separate process while the program runs; it gets the
simulator (a SimControl object).

=back

=cut

use strict;
use warnings;
use Exporter 'import';
use POSIX ();
use Test::More;
use Time::HiRes ();
use TukTest qw(source_dir run_program free_port scratch_dir slurp spit);
use lib source_dir() . '/sim/t/lib';
use SimControl;

our @EXPORT_OK = qw(run_table run_row skysteer_command usage_text);

# The command that runs skysteer: the executable named by SKYSTEER, or the
# client script under the running perl.
sub skysteer_command {
    return ($ENV{SKYSTEER}) if $ENV{SKYSTEER};
    return ($^X, source_dir() . '/client/script/skysteer.pl');
}

sub usage_text { return slurp(source_dir() . '/client/t/data/usage.txt') }

sub run_table {
    my (@rows) = @_;
    subtest $_->{name} => sub { run_row($_) } for @rows;
}

sub run_row {
    my ($row) = @_;
    my $dir = scratch_dir();
    my $sim = $row->{sim} ? SimControl->start(@{ $row->{sim} }) : undef;
    my $port = $sim ? $sim->port : 0;
    my %values = (
        HP     => "127.0.0.1:$port",
        PORT   => $port,
        INST   => $port - 4399,
        CLOSED => free_port(),
        DIR    => "$dir",
        SF     => "$dir/status",
    );
    my $fill = sub { my ($text) = @_; $text =~ s/\{(\w+)\}/$values{$1} \/\/ "{$1}"/ge; $text };

    while (my ($name, $content) = each %{ $row->{files} || {} }) {
        spit("$dir/$name", $content);
    }
    my $status_before = slurp($values{SF});

    my $helper = $row->{meanwhile} ? _start_meanwhile($row->{meanwhile}, $sim) : undef;
    my $run = run_program([ skysteer_command(), map { $fill->($_) } @{ $row->{argv} } ],
                          cwd => "$dir", timeout => $row->{timeout} // 30);
    _finish_meanwhile($helper) if $helper;

    ok !$run->{timed_out}, 'finished in time';
    _check($run->{out}, $row->{out}, 'standard output', $fill, \%values);
    _check($run->{err}, $row->{err} // '', 'standard error', $fill, \%values);
    if (ref $row->{status} eq 'CODE') {
        ok $row->{status}->($run->{status}), 'exit status'
            or diag 'exit status: ', $run->{status} // 'signal ' . $run->{signal};
    } else {
        is $run->{status}, $row->{status} // 0, 'exit status';
    }
    if (exists $row->{status_file}) {
        _check(slurp($values{SF}), $row->{status_file}, 'status file', $fill, \%values);
    } else {
        is slurp($values{SF}), $status_before, 'status file untouched';
    }
    if ($sim) {
        _check($sim->requests, $row->{requests} // '', 'requests received', $fill, \%values);
        $sim->stop;
        # Long lines are cut: the log is there to show what happened.
        diag "simulator log:\n", $sim->log_text =~ s/^(.{300}).+$/$1.../mgr
            unless Test::More->builder->is_passing;
    }
    return $run;
}

sub _check {
    my ($got, $expected, $label, $fill, $values) = @_;
    $expected = $expected->($values) if ref $expected eq 'CODE';
    if (!defined $expected) {
        is $got, undef, $label;
    } elsif (ref $expected eq 'Regexp') {
        like $got, $expected, $label;
    } elsif (ref $expected eq 'ARRAY') {
        like $got, $_, $label for @$expected;
    } else {
        is $got, $fill->($expected), $label;
    }
}

sub _start_meanwhile {
    my ($code, $sim) = @_;
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        eval { $code->($sim); 1 } or print STDERR "meanwhile: $@";
        POSIX::_exit(0);
    }
    return $pid;
}

sub _finish_meanwhile {
    my ($pid) = @_;
    my $deadline = Time::HiRes::time() + 15;
    while (Time::HiRes::time() < $deadline) {
        return if waitpid($pid, POSIX::WNOHANG()) == $pid;
        Time::HiRes::sleep(0.02);
    }
    SimControl::end_process($pid);
}

1;
