# veltor-sim as a program: the manual, option errors, ports and instances.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use IO::Select;
use IO::Socket::INET;
use POSIX ();
use SimControl;
use TukTest qw(run_program free_port);

my $program = SimControl->program;

subtest '--help prints the manual' => sub {
    my $run = run_program([ $program, '--help' ], timeout => 30);
    is $run->{status}, 0, 'exit status 0';
    like $run->{out}, qr/NAME\s+veltor-sim - /, 'name';
    like $run->{out}, qr/--fail-settle/, 'fault options documented';
    like $run->{out}, qr/get_app_state/, 'methods documented';
};

subtest 'bad options' => sub {
    for my $argv ([qw(--no-such-option)], [qw(--time-scale abc)], [qw(stray)]) {
        my $run = run_program([ $program, @$argv ], timeout => 30);
        is $run->{status}, 2, "@$argv: exit status 2";
        like $run->{err}, qr/Usage:/, "@$argv: short usage on standard error";
    }
    my $run = run_program([ $program, qw(--port 0 --state Sleeping) ], timeout => 30);
    is $run->{status}, 1, 'unknown state: exit status 1';
    like $run->{err}, qr/unknown initial state 'Sleeping'/, 'unknown state named';
};

subtest 'a port in use is reported' => sub {
    my $taken = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 1)
        or die "listen: $!";
    my $run = run_program([ $program, '--port', $taken->sockport ], timeout => 30);
    is $run->{status}, 1, 'exit status 1';
    like $run->{err}, qr/\Aveltor-sim: cannot listen on 127\.0\.0\.1:\d+: /, 'message';
};

subtest 'the instance sets the port and the Inst member' => sub {
    # Pick the instance whose port is free right now: 4400 + instance - 1.
    my $port = free_port();
    my $instance = $port - 4399;
    pipe(my $ready, my $writer) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        open STDOUT, '>&', $writer or POSIX::_exit(126);
        { no warnings 'exec'; exec $program, '--instance', $instance; }
        POSIX::_exit(127);
    }
    close $writer;
    my $line = IO::Select->new($ready)->can_read(15) ? readline($ready) : undef;
    is $line, "veltor-sim: VELTOR instance $instance listening on 127.0.0.1:$port\n", 'ready line';
    my $client = SimControl::Client->new($port);
    like $client->read_line, qr/"Inst":$instance,/, 'Inst member';
    SimControl::end_process($pid);
};

done_testing;
