# How the client recognises its response among VELTOR's lines, what it
# makes of error responses, and the "any" command.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use SkysteerTable qw(run_table);

my $APP_STATE = qq({"method":"get_app_state","params":[],"id":1}\r\n);
my $STOPPED = qq({"jsonrpc":"2.0","result":"Stopped","id":1}\r\n);
my $CONNECTED = qq({"method":"set_connected","params":[true],"id":1}\r\n);

subtest 'response matching' => sub {
    run_table(
        { name => 'spaces after the separators make no response',
          sim => [ '--send-before-response', '{"jsonrpc": "2.0", "result": "Looping", "id": 1}',
                   '--send-before-response', '{"jsonrpc":"2.0","result":"Looping","id": 1}',
                   '--send-before-response', '{"jsonrpc":"2.0","result" :"Looping","id":1}' ],
          argv => [qw(-h {HP} any get_app_state)], out => "$STOPPED\n", requests => $APP_STATE },
        { name => 'a space between the colon of "result" and its value still matches ,"result":',
          sim => [ '--send-before-response', '{"jsonrpc":"2.0","result": "Looping","id":1}' ],
          argv => [qw(-h {HP} any get_app_state)],
          out => qq({"jsonrpc":"2.0","result": "Looping","id":1}\r\n\n), requests => $APP_STATE },
        { name => 'ids 10 and 11 are not id 1',
          sim => [ '--send-before-response', '{"jsonrpc":"2.0","result":"Looping","id":10}',
                   '--send-before-response', '{"jsonrpc":"2.0","error":{"code":1,"message":"not yours"},"id":11}' ],
          argv => [qw(-h {HP} any get_app_state)], out => "$STOPPED\n", requests => $APP_STATE },
        { name => 'id 1 as the last text before the line end',
          sim => [ '--send-before-response', '{"jsonrpc":"2.0","result":"Early","id":1' ],
          argv => [qw(-h {HP} -o {SF} any get_app_state)],
          out => qq({"jsonrpc":"2.0","result":"Early","id":1\r\n\n),
          status_file => qq(OK {"jsonrpc":"2.0","result":"Early","id":1\r\n\n), requests => $APP_STATE },
        { name => 'a line without "jsonrpc" is no response',
          sim => [ '--send-before-response', '{"result":"Looping","id":1}' ],
          argv => [qw(-h {HP} any get_app_state)], out => "$STOPPED\n", requests => $APP_STATE },
        { name => 'events before the response are dropped',
          sim => [qw(--noise 5)], argv => [qw(-h {HP} connect)], out => "connected\n", requests => $CONNECTED },
        { name => 'a delayed response is waited for',
          sim => [qw(--response-delay 0.3)], argv => [qw(-h {HP} connect)], out => "connected\n",
          requests => $CONNECTED },
        { name => 'a very long response line',
          sim => [qw(--long-lines 300000)], argv => [qw(-h {HP} any get_app_state)],
          out => [ qr/\A\{"jsonrpc":"2.0","padding":"x+","result":"Stopped","id":1\}\r\n\n\z/,
                   qr/\A(?:.{50000}){6}/s ],
          requests => $APP_STATE },
    );
};

subtest 'error responses' => sub {
    run_table(
        { name => 'an error with id null (unreadable request) ends the wait',
          sim => [], argv => [qw(-h {HP} -o {SF} any set_paused notjson)],
          out => "Parse error\n", err => qq({"code":-32700,"message":"Parse error"}\n), status => 1,
          status_file => "ERROR Parse error\n",
          requests => qq({"method":"set_paused","params":notjson,"id":1}\r\n) },
        { name => 'escaped quotes in the message keep their backslashes',
          sim => [ '--fail-method', 'set_connected=Camera "Main" is not connected' ],
          argv => [qw(-h {HP} -o {SF} connect)],
          out => qq(Camera \\"Main\\" is not connected\n),
          err => qq({"code":1,"message":"Camera \\"Main\\" is not connected"}\n), status => 1,
          status_file => qq(ERROR Camera \\"Main\\" is not connected\n), requests => $CONNECTED },
        { name => 'an error without "message" gives the whole error member',
          sim => [ '--send-before-response', '{"jsonrpc":"2.0","error":{"code":-32000,"data":[1,2]},"id":1}' ],
          argv => [qw(-h {HP} connect)], out => qq({"code":-32000,"data":[1,2]}\n),
          err => qq({"code":-32000,"data":[1,2]}\n), status => 1, requests => $CONNECTED },
        { name => 'unknown method',
          sim => [], argv => [qw(-h {HP} any frobnicate [1])], out => "Method not found\n",
          err => qq({"code":-32601,"message":"Method not found"}\n), status => 1,
          requests => qq({"method":"frobnicate","params":[1],"id":1}\r\n) },
        { name => 'a guider refusal',
          sim => [], argv => [qw(-h {HP} dither 3 1.5 8 300)], out => "cannot dither when not guiding\n",
          err => qq({"code":1,"message":"cannot dither when not guiding"}\n), status => 1,
          requests => qq({"method":"dither","params":[3,false,{"pixels":1.5,"time":8,"timeout":300}],"id":1}\r\n) },
    );
};

subtest 'any' => sub {
    run_table(
        { name => 'no params sends []; the status is the response line with its line end',
          sim => [], argv => [qw(-h {HP} -o {SF} any get_app_state)],
          out => "$STOPPED\n", status_file => "OK $STOPPED\n", requests => $APP_STATE },
        { name => 'no method at all', sim => [], argv => [qw(-h {HP} any)],
          out => "Method not found\n", err => qq({"code":-32601,"message":"Method not found"}\n), status => 1,
          requests => qq({"method":"","params":[],"id":1}\r\n) },
        { name => 'params from a file: CR LF pairs and newlines become spaces',
          sim => [], files => { 'p.json' => qq([true,\r\n "full"]\r\n) },
          argv => [qw(-h {HP} any set_paused @p.json)],
          out => qq({"jsonrpc":"2.0","result":0,"id":1}\r\n\n),
          requests => qq({"method":"set_paused","params":[true,  "full"] ,"id":1}\r\n) },
        { name => 'newlines in params on the command line become spaces',
          sim => [], argv => [ qw(-h {HP} any set_lock_position), qq({"x":5,\n"y":6}) ],
          out => qq({"jsonrpc":"2.0","result":0,"id":1}\r\n\n),
          requests => qq({"method":"set_lock_position","params":{"x":5, "y":6},"id":1}\r\n) },
        { name => 'an unreadable params file fails before connecting',
          sim => [], argv => [qw(-h {HP} -o {SF} any set_paused @missing.json)],
          out => "missing.json: No such file or directory\n", status => 1,
          status_file => "ERROR missing.json: No such file or directory\n" },
        { name => 'a directory as params file is unreadable too',
          sim => [], argv => [qw(-h {HP} any set_paused @.)],
          out => ".: Is a directory\n", status => 1 },
    );
};

done_testing;
