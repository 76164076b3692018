# Fault injection for client tests: every option does what it says.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use SimControl;

my @SCALE = qw(--time-scale 0.02);
my $GUIDE = '{"method":"guide","params":{"settle":{"pixels":1.5,"time":2,"timeout":60}},"id":1}';

subtest '--drop-in-settle closes every connection after the first Settling' => sub {
    my $sim = SimControl->start(@SCALE, '--drop-in-settle');
    my $watcher = $sim->connect;
    my $client = $sim->connect;
    $client->call($GUIDE);
    ok $client->closed, 'guiding client dropped';
    ok $watcher->closed, 'other client dropped';
    like(($client->lines)[-1], qr/"Event":"Settling"/, 'the last line was the Settling event');
    my $again = $sim->connect;
    like $again->call('{"method":"get_app_state","id":1}'), qr/"result":"Guiding"/,
        'the simulator goes on serving';
};

subtest '--response-delay holds requests, in order' => sub {
    my $sim = SimControl->start(@SCALE, qw(--response-delay 0.2));
    my $client = $sim->connect;
    $client->send('{"method":"get_paused","id":1}');
    $client->send('{"method":"get_connected","id":2}');
    like $client->read_until(qr/"jsonrpc"/), qr/"id":1\}/, 'first answer first';
    like $client->read_until(qr/"jsonrpc"/), qr/"id":2\}/, 'then the second';
};

subtest '--fail-method answers a named method with an error' => sub {
    my $sim = SimControl->start(@SCALE, '--fail-method', 'set_connected=Camera "Main" is not connected',
                                '--fail-method', 'shutdown');
    my $client = $sim->connect;
    is $client->call('{"method":"set_connected","params":[true],"id":1}'),
        qq({"jsonrpc":"2.0","error":{"code":1,"message":"Camera \\"Main\\" is not connected"},"id":1}\r\n),
        'message with quotes, JSON-escaped';
    is $client->call('{"method":"shutdown","id":1}'),
        qq({"jsonrpc":"2.0","error":{"code":1,"message":"shutdown failed (simulated fault)"},"id":1}\r\n),
        'default message';
    is $sim->wait_exit(0.3), undef, 'a failed shutdown does not end the simulator';
};

subtest '--noise and --send-before-response precede each response' => sub {
    my $sim = SimControl->start(@SCALE, qw(--noise 3 --send-before-response), '{"jsonrpc":"2.0","result": 5,"id":1}');
    my $client = $sim->connect;
    $client->read_until(qr/"AppState"/);
    $client->send('{"method":"get_paused","id":1}');
    my @lines = map { $client->read_line } 1 .. 5;
    like $lines[0], qr/\A\{"Event":"Alert",/, 'an Alert';
    like $lines[1], qr/\A\{"Event":"GuideStep",/, 'a GuideStep';
    like $lines[2], qr/\A\{"Event":"ConfigurationChange",/, 'a ConfigurationChange';
    is $lines[3], qq({"jsonrpc":"2.0","result": 5,"id":1}\r\n), 'the given line as is';
    is $lines[4], qq({"jsonrpc":"2.0","result":false,"id":1}\r\n), 'then the response';
};

subtest '--send-on-connect and --send-in-settle' => sub {
    my $sim = SimControl->start(@SCALE, '--send-on-connect', 'hello', '--send-on-connect', '{"Event":"AppState","State":""}',
                                '--send-in-settle', '{"Event":"Note"}');
    my $client = $sim->connect;
    is $client->read_line, "hello\r\n", 'first line on connect';
    is $client->read_line, qq({"Event":"AppState","State":""}\r\n), 'second line on connect';
    like $client->read_line, qr/"Event":"Version"/, 'then Version';
    $client->call($GUIDE);
    like $client->read_line, qr/"Event":"SettleBegin"/, 'SettleBegin';
    is $client->read_line, qq({"Event":"Note"}\r\n), 'then the settle line';
};

subtest '--long-lines pads events and responses' => sub {
    my $sim = SimControl->start(@SCALE, qw(--long-lines 200000));
    my $client = $sim->connect;
    my $version = $client->read_line;
    ok length($version) >= 200000, 'Version event padded';
    like $version, qr/\A\{"Event":"Version",.*,"Padding":"x+"\}\r\n\z/, 'padding is the last member';
    my $response = $client->call('{"method":"get_app_state","id":1}');
    ok length($response) >= 200000, 'response padded';
    like $response, qr/\A\{"jsonrpc":"2.0","padding":"x+","result":"Stopped","id":1\}\r\n\z/,
        'padding goes between "jsonrpc" and "result"';
};

done_testing;
