package LauncherDemo;

=head1 NAME

LauncherDemo - run copies of build/bin/launcher-demo in the launcher's tests

=head1 DESCRIPTION

Copies of the demo launcher under chosen names, patched the way the packer
patches a launcher (CLEAN slot, archive trailer), runs with an environment
of the test's own (a scratch base directory, USER "ab" so the user directory
is "tuk-6162", no inherited TUK_* or Perl variables), and the demo child's
report parsed: its arguments, its TUK_* variables and its file listing.

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Copy qw(copy);
use POSIX ();
use Time::HiRes qw(sleep);
use TukTest qw(bin build_dir run_program slurp spit);

our @EXPORT_OK = qw(
    demo_copy demo_env run_demo start_demo finish_demo payload_files
    patch_clean_slot append_trailer user_dir parse_report
);

use constant USER_SUFFIX => 'tuk-6162';    # the hex form of USER "ab"

sub user_dir { return "$_[0]/" . USER_SUFFIX }

# The payload files as the build made them: name => bytes; the script host
# (entry 0) under the key "" since it is written under the launcher's name.
sub payload_files {
    my $dir = build_dir() . '/launcher/demo';
    my %files = ('' => slurp("$dir/launcher-demo-child"));
    $files{$_} = slurp("$dir/$_") for qw(demo-notes.txt demo-exact.bin demo-large.bin);
    return \%files;
}

sub demo_copy {
    my ($dir, $name) = @_;
    my $path = "$dir/$name";
    copy(bin('launcher-demo'), $path) or die "copy launcher-demo: $!";
    chmod 0755, $path or die "chmod $path: $!";
    return $path;
}

# Writes "TUK_CLEAN=" and the value, padded with blanks, over every CLEAN
# slot of the file.
sub patch_clean_slot {
    my ($path, $value) = @_;
    my $bytes = slurp($path);
    my $assignment = sprintf '%-15s', "TUK_CLEAN=$value";
    my $count = 0;
    while ($bytes =~ /__ENV_TUK_CLEAN__ {15}\0/g) {
        substr($bytes, $-[0] + 17, 15) = $assignment;
        $count++;
    }
    die "no CLEAN slot in $path" unless $count;
    spit($path, $bytes);
    return $count;
}

# Appends an archive trailer whose cache name field holds `$name`.
sub append_trailer {
    my ($path, $name) = @_;
    open my $fh, '>>:raw', $path or die "append to $path: $!";
    print {$fh} pack('a41', $name), 'CACHE', pack('N', 64), "\nTUK.pm\n";
    close $fh or die "close $path: $!";
}

# The environment of a run: undef removes a variable.
sub demo_env {
    my ($base, %extra) = @_;
    my %env = map { $_ => undef } grep { /\A(?:TUK_|PERL|DEMO_)/ } keys %ENV;
    %env = (%env, TUK_TMPDIR => $base, USER => 'ab', USERNAME => undef, %extra);
    return \%env;
}

# What the demo child reported: argv (argument 0 first), TUK_* variables,
# files beside it (name => inode), the inode of the file it runs from.
sub parse_report {
    my ($out, $argc) = @_;
    my @lines = split /\n/, $out, -1;
    pop @lines if @lines && $lines[-1] eq '';
    my @argv = splice @lines, 0, $argc;
    my (%env, %files, $self);
    for (@lines) {
        if (/\A(TUK_\w+)=(.*)\z/s) { $env{$1} = $2 }
        elsif (/\Afile (\S+) (\d+)\z/) { $files{$1} = $2 }
        elsif (/\Aself (\d+)\z/) { $self = $1 }
    }
    return { argv => \@argv, env => \%env, files => \%files, self => $self };
}

# Runs a launcher to its end: run_program's result plus the parsed report.
sub run_demo {
    my ($launcher, $args, $env, %opt) = @_;
    my $result = run_program([ @{ $opt{prefix} || [] }, $launcher, @$args ],
                             env => $env, timeout => 60);
    my $report = parse_report($result->{out}, 1 + @$args);
    return { %$result, %$report };
}

# Starts a launcher without waiting and returns its pid. With `gate` (a
# path) the launcher starts only once that file exists (waiting at most 30
# seconds), so that several can be released at once.
sub start_demo {
    my ($launcher, $args, $env, $out, %opt) = @_;
    my $pid = fork // die "fork: $!";
    return $pid if $pid;

    while (my ($k, $v) = each %$env) {
        if (defined $v) { $ENV{$k} = $v } else { delete $ENV{$k} }
    }
    open STDOUT, '>', $out or POSIX::_exit(126);
    open STDIN, '<', '/dev/null' or POSIX::_exit(126);
    if (my $gate = $opt{gate}) {
        my $deadline = time + 30;
        sleep 0.001 until -e $gate || time > $deadline;
    }
    # No core files from the signal tests.
    { no warnings 'exec'; exec 'sh', '-c', 'ulimit -c 0; exec "$@"', 'sh', $launcher, @$args; }
    POSIX::_exit(127);
}

# Waits up to `$timeout` seconds for `$pid`; its wait status, or undef
# (after killing it) when it did not end in time.
sub finish_demo {
    my ($pid, $timeout) = @_;
    my $deadline = time + $timeout;
    while (time < $deadline) {
        return $? if waitpid($pid, POSIX::WNOHANG()) == $pid;
        sleep 0.02;
    }
    kill 'KILL', $pid;
    waitpid $pid, 0;
    return undef;
}

1;
