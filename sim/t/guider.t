# The simulated guider: the way to guiding, GuideStep per frame, the settle
# sequence, stop_capture, pause, dither, and the requests it refuses.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use SimControl;

my @SCALE = qw(--time-scale 0.02);

sub events { return map { /"Event":"(\w+)"/ ? $1 : () } @_ }

sub settle_request {
    my ($method, $pixels, $time, $timeout) = @_;
    my $settle = qq({"pixels":$pixels,"time":$time,"timeout":$timeout});
    return $method eq 'guide'
        ? qq({"method":"guide","params":{"settle":$settle},"id":1})
        : qq({"method":"dither","params":[2,false,$settle],"id":1});
}

subtest 'guide from Stopped: loop, select, calibrate, guide, settle' => sub {
    my $sim = SimControl->start(@SCALE);
    my $client = $sim->connect;
    $client->read_until(qr/"AppState"/);
    is $client->call(settle_request(guide => 1.5, 3, 60)), qq({"jsonrpc":"2.0","result":0,"id":1}\r\n);
    my $done = $client->read_until(qr/"Event":"SettleDone"/);
    like $done, qr/"Status":0,"TotalFrames":\d+,"DroppedFrames":0\}\r\n\z/, 'settled without error';
    my @events = events($client->lines);
    my $seen = join ' ', grep { $_ ne 'GuideStep' && $_ ne 'Settling' } @events;
    is $seen, 'Version AppState SettleBegin LoopingExposures StarSelected StartCalibration '
            . 'Calibrating Calibrating Calibrating Calibrating CalibrationComplete StartGuiding SettleDone',
        'events on the way';
    my @settling = grep { /"Event":"Settling"/ } $client->lines;
    ok @settling >= 4, 'a Settling event per guiding frame, at least settle time + 1 frames';
    like $settling[-1], qr/"Distance":[\d.]+,"Time":\d+,"SettleTime":3,"StarLocked":true/, 'Settling members';
    my $steps = grep { $_ eq 'GuideStep' } @events;
    is $steps, scalar @settling, 'one GuideStep per guiding frame';
    like $client->call('{"method":"get_app_state","id":1}'), qr/"result":"Guiding"/, 'now guiding';
    ok $client->read_until(qr/"Event":"GuideStep"/), 'GuideStep events go on while guiding';
};

subtest 'settling fails with a non-empty Error' => sub {
    my @cases = (
        [ 'timeout passes first', [], [ guide => 0, 0, 6 ], 'timed out waiting for guiding to settle' ],
        [ '--fail-settle loses the star', ['--fail-settle'], [ guide => 1.5, 2, 60 ],
          'guide star lost while settling' ],
    );
    for my $case (@cases) {
        my ($name, $options, $request, $error) = @$case;
        my $sim = SimControl->start(@SCALE, @$options);
        my $client = $sim->connect;
        $client->call(settle_request(@$request));
        like $client->read_until(qr/"Event":"SettleDone"/), qr/"Status":1,"Error":"\Q$error\E"/, $name;
    }
    my $sim = SimControl->start(@SCALE, '--fail-settle', '--state', 'Guiding');
    my $client = $sim->connect;
    $client->call(settle_request(dither => 1.5, 1, 60));
    $client->read_until(qr/"Event":"SettleDone"/);
    ok grep(/"Event":"StarLost"/, $client->lines), 'the star is reported lost';
    ok $client->read_until(qr/"Event":"GuideStep"/), 'guiding goes on once the star is back';
    $client->call(settle_request(dither => 1.5, 1, 60));
    like $client->read_until(qr/"Event":"SettleDone"/), qr/"Status":0/, 'only the next settle fails';
};

subtest 'stop_capture reaches Stopped after the stop delay' => sub {
    my $sim = SimControl->start(qw(--time-scale 0.05 --state Guiding --stop-delay 4));
    my $client = $sim->connect;
    is $client->call('{"method":"stop_capture","id":1}'), qq({"jsonrpc":"2.0","result":0,"id":1}\r\n);
    like $client->call('{"method":"get_app_state","id":1}'), qr/"result":"Guiding"/, 'still guiding at first';
    ok $client->read_until(qr/"Event":"GuidingStopped"/), 'GuidingStopped after a while';
    like $client->call('{"method":"get_app_state","id":1}'), qr/"result":"Stopped"/, 'then Stopped';

    my $quick = SimControl->start(qw(--time-scale 0.05 --state Looping --stop-delay 0));
    $client = $quick->connect;
    $client->call('{"method":"stop_capture","id":1}');
    like $client->call('{"method":"get_app_state","id":1}'), qr/"result":"Stopped"/,
        'with no delay Stopped at once';
    ok grep(/"Event":"LoopingExposuresStopped"/, $client->lines), 'looping stopped';
};

subtest 'pause and resume' => sub {
    my $sim = SimControl->start(@SCALE, qw(--state Guiding));
    my $client = $sim->connect;
    $client->call('{"method":"set_paused","params":[true,"full"],"id":1}');
    ok $client->read_until(qr/"Event":"Paused"/), 'Paused event';
    like $client->call('{"method":"get_app_state","id":1}'), qr/"result":"Paused"/, 'state Paused';
    like $client->call('{"method":"get_paused","id":1}'), qr/"result":true/, 'get_paused';
    $client->call('{"method":"set_paused","params":[false],"id":1}');
    ok $client->read_until(qr/"Event":"Resumed"/), 'Resumed event';
    like $client->call('{"method":"get_app_state","id":1}'), qr/"result":"Guiding"/, 'guiding again';
};

subtest 'dither moves the star and settles again' => sub {
    my $sim = SimControl->start(@SCALE, qw(--state Guiding));
    my $client = $sim->connect;
    $client->read_until(qr/"AppState"/);
    is $client->call(settle_request(dither => 1.5, 2, 60)), qq({"jsonrpc":"2.0","result":0,"id":1}\r\n);
    like $client->read_line, qr/"Event":"GuidingDithered","Timestamp":[\d.]+,"Host":"[^"]*","Inst":1,"dx":-?[\d.]+,"dy":-?[\d.]+\}/,
        'GuidingDithered right after the response';
    like $client->read_until(qr/"Event":"SettleDone"/), qr/"Status":0/, 'settled';
};

subtest 'requests refused in the present state' => sub {
    my @cases = (
        [ [],                  settle_request(dither => 1, 1, 60),            'cannot dither when not guiding' ],
        [ ['--disconnected'],  settle_request(guide => 1, 1, 60),             'equipment not connected' ],
        [ ['--state', 'Guiding'], '{"method":"set_connected","params":[false],"id":1}',
                               'cannot disconnect the equipment while capturing; stop capture first' ],
        [ [],                  '{"method":"set_lock_position","params":{"x":2000,"y":10},"id":1}',
                               'lock position is outside the camera frame' ],
    );
    for my $case (@cases) {
        my ($options, $request, $message) = @$case;
        my $sim = SimControl->start(@SCALE, @$options);
        is $sim->connect->call($request),
            qq({"jsonrpc":"2.0","error":{"code":1,"message":"$message"},"id":1}\r\n), $message;
    }
};

subtest 'lock position and connection' => sub {
    my $sim = SimControl->start(@SCALE);
    my $client = $sim->connect;
    $client->call('{"method":"set_lock_position","params":[100.5,200],"id":1}');
    like $client->read_until(qr/"LockPositionSet"/), qr/"X":100.5,"Y":200\}/, 'LockPositionSet event';
    like $client->call('{"method":"get_lock_position","id":1}'), qr/"result":\[100.5,200\]/, 'reported back';
    $client->call('{"method":"set_connected","params":[false],"id":1}');
    like $client->call('{"method":"get_connected","id":1}'), qr/"result":false/, 'disconnected';
};

done_testing;
