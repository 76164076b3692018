# The event server: greeting, JSON-RPC answers and their exact form, the
# request log, several clients, and shutdown.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use SimControl;

my $sim = SimControl->start(qw(--time-scale 0.02));

subtest 'a new client gets Version, then AppState with the current state' => sub {
    my $client = $sim->connect;
    like $client->read_line, qr/\A\{"Event":"Version","Timestamp":[\d.]+,"Host":"[^"]*","Inst":1,.*\}\r\n\z/,
        'Version first, in CR LF';
    like $client->read_line, qr/\A\{"Event":"AppState",.*,"State":"Stopped"\}\r\n\z/, 'then AppState';
};

subtest 'responses: "jsonrpc", then "result" or "error", then "id"' => sub {
    my $client = $sim->connect;
    my @cases = (
        [ '{"method":"get_app_state","id":1}',             qq({"jsonrpc":"2.0","result":"Stopped","id":1}\r\n) ],
        [ '{"jsonrpc":"2.0","method":"get_connected","id":"a"}', qq({"jsonrpc":"2.0","result":true,"id":"a"}\r\n) ],
        [ '{"method":"set_connected","params":[true],"id":7}', qq({"jsonrpc":"2.0","result":0,"id":7}\r\n) ],
        [ '{"method":"get_lock_position","id":1}',         qq({"jsonrpc":"2.0","result":null,"id":1}\r\n) ],
        [ 'not json',                                      qq({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null}\r\n) ],
        [ '{"method":"set_lock_position","params":{"x":,"y":},"id":1}',
                                                           qq({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null}\r\n) ],
        [ '[1,2]',                                         qq({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":null}\r\n) ],
        [ '{"method":5,"id":3}',                           qq({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":3}\r\n) ],
        [ '{"method":"frobnicate","params":[],"id":1}',    qq({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1}\r\n) ],
        [ '{"method":"","params":[],"id":1}',              qq({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1}\r\n) ],
    );
    $client->read_until(qr/"AppState"/);
    for my $case (@cases) {
        my ($request, $response) = @$case;
        is $client->call($request), $response, $request;
    }
};

subtest 'wrong parameters are "invalid params" errors' => sub {
    my $client = $sim->connect;
    my @requests = (
        '{"method":"guide","params":{},"id":1}',
        '{"method":"guide","params":{"settle":{"pixels":"1","time":8,"timeout":300}},"id":1}',
        '{"method":"guide","params":{"settle":{"pixels":1,"time":8}},"id":1}',
        '{"method":"guide","params":{"settle":{"pixels":1,"time":8,"timeout":30},"roi":[1,2,3]},"id":1}',
        '{"method":"guide","params":{"settle":{"pixels":1,"time":8,"timeout":30},"roi":[1,2,0,4]},"id":1}',
        '{"method":"guide","params":5,"id":1}',
        '{"method":"dither","params":["3",false,{"pixels":1,"time":8,"timeout":30}],"id":1}',
        '{"method":"dither","params":[3,1,{"pixels":1,"time":8,"timeout":30}],"id":1}',
        '{"method":"dither","params":[0.1,false,{"pixels":-1,"time":8,"timeout":300}],"id":1}',
        '{"method":"set_connected","params":[1],"id":1}',
        '{"method":"set_connected","id":1}',
        '{"method":"set_paused","params":[true,"half"],"id":1}',
        '{"method":"set_lock_position","params":{"x":1},"id":1}',
    );
    $client->read_until(qr/"AppState"/);
    for my $request (@requests) {
        like $client->call($request),
            qr/\A\{"jsonrpc":"2.0","error":\{"code":-32602,"message":"Invalid params: (?:[^"\\]|\\.)+"\},"id":1\}\r\n\z/,
            $request;
    }
};

subtest 'requests are logged byte for byte, blank lines and all' => sub {
    my $log_sim = SimControl->start(qw(--time-scale 0.02));
    my $client = $log_sim->connect;
    my $bytes = qq({"method":"get_app_state","id":1}\r\n\r\n{"method":"get_paused","id":2}\n);
    $client->send_raw($bytes);
    ok $client->read_until(qr/"id":2/), 'both answered';
    my $other = $log_sim->connect;
    ok $other->call('{"method":"get_connected","id":3}'), 'a second client is served too';
    is $log_sim->requests, $bytes . qq({"method":"get_connected","id":3}\r\n), 'log holds every line received';
};

subtest 'events reach every client; responses only the one that asked' => sub {
    my $watcher = $sim->connect;
    my $guider = $sim->connect;
    $watcher->read_until(qr/"AppState"/);
    is $guider->call('{"method":"guide","params":{"settle":{"pixels":2,"time":0,"timeout":60}},"id":4}'),
        qq({"jsonrpc":"2.0","result":0,"id":4}\r\n), 'guide answered';
    ok $guider->read_until(qr/"Event":"SettleDone"/), 'guiding client sees SettleDone';
    ok $watcher->read_until(qr/"Event":"SettleDone"/), 'watching client sees it too';
    ok !grep(/"jsonrpc"/, $watcher->lines), 'no response went to the watcher';
    $guider->call('{"method":"stop_capture","id":1}');
};

subtest 'shutdown answers, closes every connection and ends the simulator' => sub {
    my $ending = SimControl->start(qw(--time-scale 0.02));
    my $bystander = $ending->connect;
    my $client = $ending->connect;
    is $client->call('{"method":"shutdown","id":1}'), qq({"jsonrpc":"2.0","result":0,"id":1}\r\n), 'answered';
    ok $client->closed, 'connection closed';
    ok $bystander->closed, 'other connections closed too';
    is $ending->wait_exit(10), 0, 'simulator ended with status 0';
};

done_testing;
