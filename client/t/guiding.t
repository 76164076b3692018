# The guider commands against the simulator: request texts, the settle
# wait and its echo, settle failures, stop polling, pause, appstate and
# listen.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use SkysteerTable qw(run_table);

my @FAST = qw(--time-scale 0.02);
my @GUIDING = (@FAST, qw(--state Guiding));

# An echoed line of the settle wait: any event but GuideStep.
my $ECHOED = qr/\{"Event":"(?!GuideStep")\w+"[^\n]*\r\n/;
sub settled_then { my ($status) = @_;
    return [ qr/\A$ECHOED*\{"Event":"SettleDone","[^\n]*"Status":0,[^\n]*\r\n\Q$status\E\n\z/,
             qr/"Event":"SettleBegin"/, qr/"Event":"Settling"/ ] }
sub guide_request { my ($settle, $roi) = @_;
    return '{"method":"guide","params":{"settle":{' . $settle . '}' . ($roi // '') . '},"id":1}' . "\r\n" }
my $GUIDE = guide_request('"pixels":1.5,"time":8,"timeout":300');
my $DITHER = qq({"method":"dither","params":[3,false,{"pixels":1.5,"time":8,"timeout":300}],"id":1}\r\n);
my $STOP = qq({"method":"stop_capture","id":1}\r\n);
my $GET_STATE = qq({"method":"get_app_state","id":1}\r\n);

subtest 'guide and dither settle' => sub {
    run_table(
        { name => 'guide waits for SettleDone, echoing all but GuideStep', sim => \@FAST,
          argv => [qw(-h {HP} -o {SF} guide 1.5 8 300)], out => settled_then('guiding started'),
          status_file => "OK guiding started\n", requests => $GUIDE },
        { name => 'GUIDE in capitals', sim => \@FAST, argv => [qw(-h {HP} GUIDE 1.5 8 300)],
          out => settled_then('guiding started'), requests => $GUIDE },
        { name => 'a time-out of 6 is accepted', sim => \@GUIDING, argv => [qw(-h {HP} guide 2 0 6)],
          out => settled_then('guiding started'), requests => guide_request('"pixels":2,"time":0,"timeout":6') },
        { name => 'dither while guiding', sim => \@GUIDING, argv => [qw(-h {HP} -o {SF} dither 3 1.5 8 300)],
          out => [ @{ settled_then('dither complete') }, qr/\A\{"Event":"GuidingDithered"[^\n]*\r\n\{"Event":"SettleBegin"/ ],
          status_file => "OK dither complete\n", requests => $DITHER },
        { name => 'dither checks no settle pixels', sim => \@GUIDING, argv => [qw(-h {HP} dither 0.1 -1 8 300)],
          out => "Invalid params: settle pixels must not be negative\n",
          err => qq({"code":-32602,"message":"Invalid params: settle pixels must not be negative"}\n), status => 1,
          requests => qq({"method":"dither","params":[0.1,false,{"pixels":-1,"time":8,"timeout":300}],"id":1}\r\n) },
    );
};

subtest 'guide regions' => sub {
    my $roi = ',"roi":[500,400,100,80]';
    run_table(map { my ($words, $sent) = @$_; {
        name => "guide 1.5 8 300 @$words", sim => \@FAST, argv => [ qw(-h {HP} guide 1.5 8 300), @$words ],
        out => settled_then('guiding started'),
        requests => guide_request('"pixels":1.5,"time":8,"timeout":300', $sent) } }
        [ ['100x80@500,400'],           $roi ],
        [ [qw(500 400 100 80)],         $roi ],
        [ ['100x80@500,400', 1, 2, 3],  $roi ],
        [ [qw(100x80/-5;7)],            ',"roi":[-5,7,100,80]' ],
        [ [qw(500 400)],                '' ],
        [ [qw(100x80@500)],             '' ],
        [ ['100x80@500,400,1'],         '' ],
    );
};

subtest 'the settle wait' => sub {
    run_table(
        { name => 'lines other than GuideStep are echoed unchanged, in order',
          sim => [ @FAST, '--send-in-settle', '{"Event":"GuideStep","Frame":99}',
                   '--send-in-settle', '{"jsonrpc":"2.0","result":0,"id":7}',
                   '--send-in-settle', 'note: a "quoted" \\ text' ],
          argv => [qw(-h {HP} guide 1.5 8 300)],
          out => [ @{ settled_then('guiding started') }[1, 2],
                   qr/\A\{"Event":"SettleBegin"[^\n]*\r\n\{"jsonrpc":"2.0","result":0,"id":7\}\r\nnote: a "quoted" \\ text\r\n/,
                   qr/\A(?!.*"Frame":99)/s, qr/guiding started\n\z/ ],
          requests => $GUIDE },
        { name => 'SettleDone with an empty Error is success',
          sim => [ @FAST, '--send-in-settle', '{"Event":"SettleDone","Status":0,"Error":""}' ],
          argv => [qw(-h {HP} -o {SF} guide 1.5 8 300)],
          out => qr/\A\{"Event":"SettleBegin"[^\n]*\r\n\{"Event":"SettleDone","Status":0,"Error":""\}\r\nguiding started\n\z/,
          status_file => "OK guiding started\n", requests => $GUIDE },
        { name => 'a settle error ends the command after the SettleDone line',
          sim => [ @FAST, '--fail-settle' ], argv => [qw(-h {HP} -o {SF} guide 1.5 8 300)],
          out => qr/\A$ECHOED*\{"Event":"SettleDone",[^\n]*"Error":"guide star lost while settling"[^\n]*\r\nguide star lost while settling\n\z/,
          status => 1, status_file => "ERROR guide star lost while settling\n", requests => $GUIDE },
        { name => 'settling that times out', sim => \@FAST, argv => [qw(-h {HP} guide 0 0 6)],
          out => qr/\A$ECHOED*\{"Event":"SettleDone",[^\n]*\r\ntimed out waiting for guiding to settle\n\z/,
          status => 1, requests => guide_request('"pixels":0,"time":0,"timeout":6') },
        { name => 'VELTOR closing in the middle of the settle, after the echoed lines',
          sim => [ @FAST, '--drop-in-settle' ], argv => [qw(-h {HP} -o {SF} guide 1.5 8 300)],
          out => [ qr/\A$ECHOED*\{"Event":"Settling"[^\n]*\r\nVELTOR exited\n\z/, qr/"Event":"SettleBegin"/ ],
          status => 1, status_file => "ERROR VELTOR exited\n", requests => $GUIDE },
        { name => 'very long event lines are echoed whole',
          sim => [ @FAST, qw(--long-lines 100000) ], argv => [qw(-h {HP} guide 1.5 8 300)],
          out => [ @{ settled_then('guiding started') }, qr/\A\{"Event":"SettleBegin","(?:[^\n]{45000}){2}/ ],
          requests => $GUIDE },
    );
};

subtest 'stop polls get_app_state until Stopped' => sub {
    run_table(
        { name => 'Stopped only after a while: more than one poll',
          sim => [qw(--time-scale 0.2 --state Guiding)], argv => [qw(-h {HP} -o {SF} stop)],
          out => "stopped\n", status_file => "OK stopped\n",
          requests => qr/\A\Q$STOP\E(?:\Q$GET_STATE\E){2,}\z/ },
        { name => 'Stopped at once: one poll', sim => [ @GUIDING, qw(--stop-delay 0) ],
          argv => [qw(-h {HP} stop)], out => "stopped\n", requests => $STOP . $GET_STATE },
        { name => 'already stopped: one poll', sim => \@FAST,
          argv => [qw(-h {HP} stop)], out => "stopped\n", requests => $STOP . $GET_STATE },
        { name => 'VELTOR ending while stop polls', sim => [ @GUIDING, qw(--stop-delay 100000) ],
          meanwhile => sub { my ($sim) = @_;
              $sim->wait_log(qr/<- \{"method":"get_app_state"/) or die 'no poll seen';
              $sim->connect->call('{"method":"shutdown","id":1}') },
          argv => [qw(-h {HP} stop)], out => "VELTOR exited\n", status => 1,
          requests => qr/\A\Q$STOP$GET_STATE\E(?:\Q$GET_STATE\E)*\Q{"method":"shutdown","id":1}\E\r\n(?:\Q$GET_STATE\E)*\z/ },
        { name => 'an error answer to stop_capture', sim => [ @GUIDING, '--fail-method', 'stop_capture=camera busy' ],
          argv => [qw(-h {HP} stop)], out => "camera busy\n",
          err => qq({"code":1,"message":"camera busy"}\n), status => 1, requests => $STOP },
    );
};

subtest 'requests of the simple commands' => sub {
    my $ok = qq({"jsonrpc":"2.0","result":0,"id":1});
    run_table(map { my ($words, $sent, $status) = @$_; {
        name => "@$words", sim => \@GUIDING, argv => [ qw(-h {HP} -o {SF}), @$words ],
        out => "$status\n", status_file => "OK $status\n", requests => "$sent\r\n" } }
        [ [qw(pause)],        '{"method":"set_paused","params":[true],"id":1}',         'paused' ],
        [ [qw(pause 0)],      '{"method":"set_paused","params":[true],"id":1}',         'paused' ],
        [ [ 'pause', '' ],    '{"method":"set_paused","params":[true],"id":1}',         'paused' ],
        [ [qw(pause full)],   '{"method":"set_paused","params":[true,"full"],"id":1}',  'paused' ],
        [ [qw(pause yes)],    '{"method":"set_paused","params":[true,"full"],"id":1}',  'paused' ],
        [ [qw(resume)],       '{"method":"set_paused","params":[false],"id":1}',        'resumed' ],
        [ [qw(connect)],      '{"method":"set_connected","params":[true],"id":1}',      'connected' ],
        [ [qw(set_lock_position 10.5 20 30)],
                              '{"method":"set_lock_position","params":{"x":10.5,"y":20},"id":1}', 'set_lock_position' ],
        [ [qw(shutdown)],     '{"method":"shutdown","id":1}',                           'shutdown' ],
    );
    run_table(
        { name => 'disconnect', sim => \@FAST, argv => [qw(-h {HP} disconnect)], out => "disconnected\n",
          requests => qq({"method":"set_connected","params":[false],"id":1}\r\n) },
        { name => 'set_lock_position without words sends empty values', sim => \@FAST,
          argv => [qw(-h {HP} set_lock_position)], out => "Parse error\n",
          err => qq({"code":-32700,"message":"Parse error"}\n), status => 1,
          requests => qq({"method":"set_lock_position","params":{"x":,"y":},"id":1}\r\n) },
    );
};

subtest 'appstate sends nothing and takes the state from the AppState event' => sub {
    run_table(
        { name => 'the current state', sim => \@GUIDING, argv => [qw(-h {HP} -o {SF} appstate)],
          out => "Guiding\n", status_file => "OK Guiding\n" },
        { name => 'other lines before AppState are passed over',
          sim => [ @FAST, '--send-on-connect', '{"Event":"Alert","State":"Nope"}',
                   '--send-on-connect', '{"Event":"AppState","State":"Looping"}' ],
          argv => [qw(-h {HP} appstate)], out => "Looping\n" },
        { name => 'an empty state: no status line, no status file, success',
          sim => [ @FAST, '--send-on-connect', '{"Event":"AppState","Inst":1,"State":""}' ],
          files => { status => "OK before\n" }, argv => [qw(-h {HP} -o {SF} appstate)], out => '' },
    );
};

subtest 'listen echoes everything until VELTOR closes' => sub {
    run_table(
        { name => 'listen', sim => \@FAST, argv => [qw(-h {HP} -o {SF} listen)],
          meanwhile => sub { my ($sim) = @_;
              $sim->wait_log(qr/client 1 connected/) or die 'listener not connected';
              my $client = $sim->connect;
              $client->call('{"method":"guide","params":{"settle":{"pixels":1.5,"time":2,"timeout":60}},"id":1}');
              $client->read_until(qr/"Event":"SettleDone"/);
              $client->call('{"method":"shutdown","id":1}') },
          out => [ qr/\A\{"Event":"Version"[^\n]*\r\n\{"Event":"AppState"[^\n]*"State":"Stopped"\}\r\n/,
                   qr/\{"Event":"GuideStep"[^\n]*\r\n/, qr/\{"Event":"SettleDone"[^\n]*\r\n/, qr/\r\n\z/ ],
          requests => qq({"method":"guide","params":{"settle":{"pixels":1.5,"time":2,"timeout":60}},"id":1}\r\n)
                    . qq({"method":"shutdown","id":1}\r\n) },
    );
};

done_testing;
