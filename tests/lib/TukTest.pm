package TukTest;

=head1 NAME

TukTest - helpers shared by the project's prove suites

=head1 DESCRIPTION

Where the build put things, running a program with a bounded wait while
capturing its output, free TCP ports and a small HTTP server on 127.0.0.1,
and scratch directories.
Domain helpers (fixture builders, simulator control) live beside the tests
that use them.

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Spec;
use File::Temp ();
use IO::Socket::INET;
use POSIX ();

our @EXPORT_OK = qw(source_dir build_dir bin run_program free_port serve_http scratch_dir slurp spit);

sub source_dir {
    return $ENV{TUK_SOURCE_DIR} if $ENV{TUK_SOURCE_DIR};
    my $here = File::Spec->rel2abs(__FILE__);
    $here =~ s{/tests/lib/TukTest\.pm\z}{};
    return $here;
}

sub build_dir { return $ENV{TUK_BUILD_DIR} || source_dir() . '/build' }

sub bin { return build_dir() . '/bin/' . $_[0] }

# run_program(\@argv, env => {NAME => value|undef}, timeout => s, stdin => text,
#             cwd => dir, clear_env => 1)
# Runs a program to its end (killed after the timeout) and returns a hash:
# out, err, status (exit code, or undef when killed by a signal), signal,
# timed_out.
sub run_program {
    my ($argv, %opt) = @_;
    my $timeout = $opt{timeout} // 60;
    my $dir = File::Temp->newdir;
    my ($out_path, $err_path, $in_path) = map { "$dir/$_" } qw(out err in);
    spit($in_path, $opt{stdin} // '');

    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        %ENV = () if $opt{clear_env};
        while (my ($k, $v) = each %{ $opt{env} || {} }) {
            if (defined $v) { $ENV{$k} = $v } else { delete $ENV{$k} }
        }
        chdir $opt{cwd} or POSIX::_exit(126) if defined $opt{cwd};
        open STDIN,  '<', $in_path  or POSIX::_exit(126);
        open STDOUT, '>', $out_path or POSIX::_exit(126);
        open STDERR, '>', $err_path or POSIX::_exit(126);
        { no warnings "exec"; exec { $argv->[0] } @$argv; }
        print STDERR "exec $argv->[0]: $!\n";
        POSIX::_exit(127);
    }

    my $timed_out = 0;
    my $deadline = time + $timeout;
    while (1) {
        my $got = waitpid($pid, POSIX::WNOHANG());
        last if $got == $pid;
        if (time > $deadline) {
            kill 'KILL', $pid;
            waitpid($pid, 0);
            $timed_out = 1;
            last;
        }
        select(undef, undef, undef, 0.02);
    }
    my $raw = $?;
    return {
        out       => slurp($out_path),
        err       => slurp($err_path),
        status    => ($raw & 127) ? undef : $raw >> 8,
        signal    => $raw & 127,
        timed_out => $timed_out,
    };
}

# A TCP port on 127.0.0.1 that nothing listens on right now.
sub free_port {
    my $sock = IO::Socket::INET->new(
        LocalAddr => '127.0.0.1', LocalPort => 0, Proto => 'tcp', Listen => 1, ReuseAddr => 1,
    ) or die "free_port: $!";
    my $port = $sock->sockport;
    close $sock;
    return $port;
}

# serve_http(\&body_for, log => $file, requests => $n)
# An HTTP/1.0 server on 127.0.0.1 in a child process, for code that fetches
# by address. body_for->($path) gives the body of a "200 OK" for the path
# of a GET request, or undef for "404 Not Found". With `log` every request
# line is appended to that file; with `requests` the child ends after that
# many. It ends after 60 seconds at the latest. Returns its port and
# process id: wait for it, or end it (TERM) first.
sub serve_http {
    my ($body_for, %opt) = @_;
    my $listener = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0,
                                         Listen => 5, ReuseAddr => 1) or die "listen: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        local $SIG{ALRM} = sub { POSIX::_exit(0) };
        alarm 60;
        for (my $served = 0; !defined $opt{requests} || $served < $opt{requests}; $served++) {
            my $client = $listener->accept or last;
            my $request = <$client> // '';
            while (defined(my $line = <$client>)) { last unless $line =~ /\S/ }
            if (defined $opt{log}) {
                open my $log, '>>', $opt{log} or POSIX::_exit(1);
                print {$log} $request;
                close $log;
            }
            my ($path) = $request =~ m{\AGET (\S+)};
            my $body = defined $path ? $body_for->($path) : undef;
            print {$client} defined $body
                ? "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Length: "
                  . length($body) . "\r\n\r\n$body"
                : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            close $client;
        }
        POSIX::_exit(0);
    }
    return ($listener->sockport, $pid);
}

sub scratch_dir { return File::Temp->newdir('tuk-test-XXXXXX', TMPDIR => 1) }

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or return undef;
    local $/;
    my $text = <$fh>;
    return $text // '';
}

sub spit {
    my ($path, $text) = @_;
    open my $fh, '>:raw', $path or die "write $path: $!";
    print {$fh} $text;
    close $fh or die "close $path: $!";
    return $path;
}

1;
