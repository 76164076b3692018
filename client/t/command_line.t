# Options, dispatch, usage, version, connection failures and the status
# file. Rows that need no VELTOR run without a simulator.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use SkysteerTable qw(run_table usage_text);

my $USAGE = usage_text();
my $CONNECTED = qq({"method":"set_connected","params":[true],"id":1}\r\n);
sub cannot_connect { return "Cannot connect to VELTOR at $_[0]. Is VELTOR running and server enabled?\n" }

subtest 'usage and version' => sub {
    run_table(
        { name => 'no arguments at all', argv => [], out => $USAGE, status => 1 },
        { name => 'an unknown command', argv => [qw(-o {SF} frobnicate)], out => $USAGE, status => 1 },
        { name => 'options only', argv => [qw(-h 127.0.0.1 -o {SF})], out => $USAGE, status => 1 },
        { name => 'version, further words ignored, no status file',
          argv => [qw(-o {SF} version extra words)], out => "0.9\n" },
        { name => 'VERSION in capitals', argv => ['VERSION'], out => "0.9\n" },
        { name => 'an existing status file stays as it was',
          files => { status => "OK earlier\n" }, argv => [qw(-o {SF} version)], out => "0.9\n" },
    );
};

subtest 'checks that call usage before connecting' => sub {
    # Without a simulator, a connection attempt would show up as "Cannot
    # connect"; the usage text proves none was made.
    run_table(map { { name => "@$_", argv => [ '-h', '127.0.0.1:{CLOSED}', '-o', '{SF}', @$_ ],
                      out => $USAGE, status => 1 } }
        [qw(guide)],
        [qw(guide 1.5 8 5)],
        [qw(guide 1.5 8 abc)],
        [qw(guide -0.1 8 300)],
        [qw(guide 1.5 -1 300)],
        [qw(dither 0.05 1 8 300)],
        [qw(dither 3 1.5 -1 300)],
        [qw(dither 3 1.5 8 5)],
        [qw(dither)],
        [qw(set_lock_position -1 5)],
        [qw(set_lock_position 5 -0.5)],
    );
};

subtest 'numeric checks read the leading number' => sub {
    run_table(map { my ($words, $sent) = @$_; {
        name => "@$words", sim => [], argv => [ '-h', '{HP}', @$words ],
        out => "Parse error\n", err => qq({"code":-32700,"message":"Parse error"}\n), status => 1,
        requests => $sent } }
        [ [qw(guide 1.5 8 6abc)],
          qq({"method":"guide","params":{"settle":{"pixels":1.5,"time":8,"timeout":6abc}},"id":1}\r\n) ],
        [ [qw(guide abc def 10)],
          qq({"method":"guide","params":{"settle":{"pixels":abc,"time":def,"timeout":10}},"id":1}\r\n) ],
        [ [qw(dither 1e-1x 1 0 5.5e0y)],
          qq({"method":"dither","params":[1e-1x,false,{"pixels":1,"time":0,"timeout":5.5e0y}],"id":1}\r\n) ],
    );
};

subtest 'options' => sub {
    run_table(
        { name => 'host with a port, value in the same word', sim => [],
          argv => [qw(-h{HP} -o {SF} connect)], out => "connected\n",
          status_file => "OK connected\n", requests => $CONNECTED },
        { name => 'the last value wins', sim => [],
          argv => [qw(-h nowhere.invalid -h {HP} connect)], out => "connected\n", requests => $CONNECTED },
        { name => 'instance arithmetic reaches the simulator', sim => [],
          argv => [qw(-h 127.0.0.1 -i {INST} connect)], out => "connected\n", requests => $CONNECTED },
        { name => 'a port in the host wins over the instance', sim => [],
          argv => [qw(-i 7 -h {HP} connect)], out => "connected\n", requests => $CONNECTED },
        { name => 'a host name is resolved', sim => [],
          argv => [qw(-h localhost:{PORT} connect)], out => "connected\n", requests => $CONNECTED },
        { name => '-- ends the options', sim => [],
          argv => [qw(-h {HP} -- connect)], out => "connected\n", requests => $CONNECTED },
        { name => 'a word after -- is the command even with a dash',
          argv => [qw(-- -h)], out => $USAGE, status => 1 },
        { name => 'unknown letters are reported and skipped; the rest of the word is read on',
          sim => [], argv => [qw(-xyh{HP} connect)], out => "connected\n",
          err => "Unknown option: x\nUnknown option: y\n", requests => $CONNECTED },
        { name => 'options after the command word belong to the handler', sim => [],
          argv => [qw(-h {HP} connect -o {SF})], out => "connected\n", requests => $CONNECTED },
        { name => 'an option without its value counts as not given',
          argv => [qw(version -o)], out => "0.9\n" },
        { name => 'a value-less option at the end, silently',
          argv => [qw(-o)], out => $USAGE, status => 1 },
        { name => '--help and --version write to standard error and go on',
          argv => [qw(--help --version version)], out => "0.9\n",
          err => [ qr/\Askysteer version 0\.9\n/, qr/-h VELTOR_HOST, -i VELTOR_INSTANCE, -o OUTPUT_FILE/,
                   qr/skysteer version 0\.9\n(?:.*\n)*skysteer version 0\.9\n/ ] },
    );
};

subtest 'connection failures name the host text and the port setting' => sub {
    run_table(map { my ($options, $where) = @$_; {
        name => "@$options", argv => [ @$options, '-o', '{SF}', 'connect' ],
        out => cannot_connect($where), status => 1, status_file => 'ERROR ' . cannot_connect($where) } }
        [ [qw(-h 127.0.0.1:{CLOSED})],         '127.0.0.1:{CLOSED}:4400' ],
        [ [qw(-h 127.0.0.1:{CLOSED} -i 1)],    '127.0.0.1:{CLOSED}:4400' ],
        [ [qw(-h 127.0.0.1:{CLOSED} -i 3)],    '127.0.0.1:{CLOSED}:4402' ],
        [ [qw(-h 127.0.0.1:{CLOSED} -i 0)],    '127.0.0.1:{CLOSED}:4399' ],
        [ [qw(-h 127.0.0.1:{CLOSED} -i abc)],  '127.0.0.1:{CLOSED}:4399' ],
        [ [qw(-h 127.0.0.1:{CLOSED} -i 12x)],  '127.0.0.1:{CLOSED}:4411' ],
        [ [qw(-h -i)],                         '-i:4400' ],
    );
};

subtest 'status file' => sub {
    run_table(
        { name => 'a status file that cannot be opened ends as an uncaught error', sim => [],
          argv => [qw(-h {HP} -o {DIR}/missing/status connect)], out => "connected\n",
          err => "{DIR}/missing/status: No such file or directory\n",
          status => sub { defined $_[0] && $_[0] != 0 && $_[0] != 1 }, requests => $CONNECTED },
        { name => 'a directory as status file', sim => [],
          argv => [qw(-h {HP} -o {DIR} connect)], out => "connected\n",
          err => "{DIR}: Is a directory\n",
          status => sub { defined $_[0] && $_[0] != 0 && $_[0] != 1 }, requests => $CONNECTED },
        { name => 'an existing status file is replaced', sim => [],
          files => { status => "OK a much longer earlier status line\n" },
          argv => [qw(-h {HP} -o {SF} connect)], out => "connected\n",
          status_file => "OK connected\n", requests => $CONNECTED },
    );
};

done_testing;
