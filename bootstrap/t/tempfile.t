#!/usr/bin/perl
# _tempfile: files in the private directory appear under their final name
# only complete, an existing file is reused untouched, and failures to
# write stop the bootstrap without leaving anything behind.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use POSIX ();
use Time::HiRes qw(sleep time);
use TukTest qw(scratch_dir slurp spit);
use BootTest qw(load_tuk_library);

load_tuk_library();
my $scratch = scratch_dir();
my $dir = "$scratch";
$__tuk_pl::tuk_temp = $dir;

sub leftovers { return grep { !/\/(?:final|kept|lib\.so)\z/ } glob("$dir/*") }

subtest 'writes the contents in binary, sets the mode, leaves no temporary file' => sub {
    my $bytes = join('', map { chr } 0 .. 255) . "\r\n\n";
    my $path = __tuk_pl::_tempfile('lib.so', $bytes, 0755);
    is $path, "$dir/lib.so", 'full path';
    is slurp($path), $bytes, 'contents';
    is((stat $path)[2] & 07777, 0755, 'mode');
    is_deeply [leftovers()], [], 'nothing else in the directory';
};

subtest 'an existing file is reused as it is' => sub {
    spit("$dir/kept", 'old');
    is __tuk_pl::_tempfile('kept', 'new'), "$dir/kept", 'path returned';
    is slurp("$dir/kept"), 'old', 'not rewritten';
};

subtest 'failures stop with "can\'t write" and leave nothing behind' => sub {
    ok !eval { local $__tuk_pl::tuk_temp = "$dir/missing"; __tuk_pl::_tempfile('x', 'y'); 1 },
        'no such directory';
    like $@, qr{\Acan't write \Q$dir\E/missing/x\.$$: No such file or directory}, 'message';
    ok !eval { local $__tuk_pl::tuk_temp; __tuk_pl::_tempfile('x', 'y'); 1 }, 'no private directory';
    is $@, "can't write x: no private directory is known\n", 'message';

    # The temporary name leads to a full device: the write fails at close.
    symlink '/dev/full', "$dir/final.$$" or die "symlink: $!";
    ok !eval { __tuk_pl::_tempfile('final', 'x' x 100_000); 1 }, 'device full';
    like $@, qr{\Acan't write \Q$dir\E/final\.$$: No space left on device}, 'message';
    ok !-e "$dir/final", 'no partial file under the final name';
    ok !-l "$dir/final.$$", 'temporary name removed';
};

subtest 'two processes writing the same file at once: one complete file' => sub {
    my $size = 8 * 1024 * 1024;
    my $contents = join '', map { chr(($_ * 7) % 256) x 4096 } 1 .. $size / 4096;
    unlink "$dir/final";
    pipe(my $gate_r, my $gate_w) or die;
    my @pids;
    for my $n (1, 2) {
        my $pid = fork // die "fork: $!";
        if ($pid == 0) {
            close $gate_w;
            alarm 60;
            sysread($gate_r, my $go, 1);    # returns when the gate closes
            my $path = eval { __tuk_pl::_tempfile('final', $contents) };
            POSIX::_exit(defined $path && $path eq "$dir/final" ? 0 : 1);
        }
        push @pids, $pid;
    }
    close $gate_r;
    close $gate_w;    # both writers start now

    # Meanwhile the final name must never show a partial file.
    my (%status, @partial);
    my $deadline = time + 60;
    while (keys %status < 2 && time < $deadline) {
        my $seen = -s "$dir/final";
        push @partial, $seen if defined $seen && $seen != $size;
        for my $pid (@pids) {
            $status{$pid} = $? >> 8 if !exists $status{$pid} && waitpid($pid, POSIX::WNOHANG()) == $pid;
        }
        sleep 0.001;
    }
    kill 'KILL', grep { !exists $status{$_} } @pids;
    is_deeply [map { $status{$_} } @pids], [0, 0], 'both writers got the final path';
    is_deeply \@partial, [], 'no partial file was ever visible';
    ok slurp("$dir/final") eq $contents, 'the file is complete';
    is_deeply [leftovers()], [], 'no temporary files left';
};

done_testing;
