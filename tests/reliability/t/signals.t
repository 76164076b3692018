# SIGTERM or SIGINT sent while skysteer waits for VELTOR's answer: the
# signal reaches the script host (it ends by it, closing its connection),
# the launcher still removes a clean-mode private directory, and the
# launcher ends by the same signal. Sent to the launcher alone (as kill
# does) or to the whole process group (as Ctrl-C in a terminal does).
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config;
use IO::Select;
use IO::Socket::INET;
use Time::HiRes qw(time sleep);
use TukTest qw(scratch_dir);
use PackedSkysteer qw(start_skysteer finish private_dirs cache_problems user_dir);

my %signal_number;
@signal_number{ split ' ', $Config{sig_name} } = split ' ', $Config{sig_num};

# A VELTOR that accepts the connection and never answers. skysteer's
# instance N talks to port 4400 + N - 1.
sub silent_veltor {
    for (1 .. 20) {
        my $server = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0,
                                           Listen => 5, ReuseAddr => 1) or die "listen: $!";
        return $server if $server->sockport > 4400;
    }
    die 'no port above 4400';
}

# skysteer's connection, accepted within $timeout seconds; undef if none.
# skysteer then waits for VELTOR's first event, which never comes.
sub accept_client {
    my ($server, $timeout) = @_;
    return undef unless IO::Select->new($server)->can_read($timeout);
    return $server->accept;
}

# Whether the peer closed the connection within $timeout seconds.
sub closed_by_peer {
    my ($client, $timeout) = @_;
    return 0 unless IO::Select->new($client)->can_read($timeout);
    return !sysread($client, my $buffer, 4096);
}

sub children_of {
    my ($pid) = @_;
    open my $fh, '<', "/proc/$pid/task/$pid/children" or return ();
    return split ' ', (<$fh> // '');
}

my @cases = (
    # signal, sent to, clean mode
    [ 'TERM', 'launcher', 1 ],
    [ 'INT',  'launcher', 1 ],
    [ 'INT',  'group',    1 ],
    [ 'TERM', 'launcher', 0 ],
);

for my $case (@cases) {
    my ($signal, $target, $clean) = @$case;
    subtest "SIG$signal to the $target, " . ($clean ? 'clean mode' : 'cache mode') => sub {
        my $base = scratch_dir();
        my $veltor = silent_veltor();
        my $instance = $veltor->sockport - 4399;
        my $pid = start_skysteer($base, [ '-h', '127.0.0.1', '-i', $instance, 'appstate' ], "$base/run",
                                 env => { $clean ? (TUK_GLOBAL_CLEAN => 1) : () });
        my $client = accept_client($veltor, 60);
        ok $client, 'skysteer connected and waits' or return finish($pid, 0);
        my ($host) = children_of($pid);
        ok $host, "the script host runs as the launcher's child";
        my @dirs = private_dirs($base);
        is scalar(@dirs), 1, 'one private directory in use';

        kill $signal, $target eq 'group' ? -$pid : $pid;
        my $status = finish($pid, 30);
        ok defined $status, 'the launcher ended';
        is $status & 127, $signal_number{$signal}, "the launcher ended by SIG$signal";
        ok closed_by_peer($client, 10), 'the script host ended and closed its connection';
        ok !kill(0, $host), 'the script host is gone';
        if ($clean) {
            ok !-e $dirs[0], 'the clean-mode private directory was removed';
            is_deeply [ glob(user_dir($base) . '/*') ], [], 'nothing else left in the user directory';
        }
        else {
            is_deeply [ cache_problems($dirs[0], complete => 1) ], [], 'the cache stays complete';
        }
    };
}

done_testing;
