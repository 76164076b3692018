package HostTest;

=head1 NAME

HostTest - running the script host and its test variants in the host's tests

=head1 DESCRIPTION

Where the build put the host (build/bin/tuk), the real launcher
(build/bin/tuk-launcher) and the test variants (build/host/: tuk-probe with
a small reporting script in place of the bootstrap, tuk-launcher-probe
carrying tuk-probe, tuk-bootprobe with the real bootstrap and a report when
its run ends); a run with a chosen argument 0 and an environment of the
test's own; the "name=hex" report lines of the probes, parsed; the
sorted names in a directory.

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Copy qw(copy);
use TukTest qw(bin build_dir run_program);

our @EXPORT_OK = qw(host_bin variant run_host host_env user_dir copy_program clean_slot_count
                    entries);

use constant USER_SUFFIX => 'tuk-6162';    # the hex form of USER "ab"

sub host_bin { return bin($_[0] // 'tuk') }

sub variant { return build_dir() . "/host/$_[0]" }

sub user_dir { return "$_[0]/" . USER_SUFFIX }

# An environment of the test's own: nothing inherited but PATH; the base
# directory for private directories is `$base`; USER "ab".
sub host_env {
    my ($base, %extra) = @_;
    my %env = (PATH => '/usr/bin:/bin', USER => 'ab', TUK_TMPDIR => "$base", %extra);
    delete @env{ grep { !defined $env{$_} } keys %env };
    return \%env;
}

# A copy of a built program under another name, executable.
sub copy_program {
    my ($from, $to) = @_;
    copy($from, $to) or die "copy $from to $to: $!";
    chmod 0755, $to or die "chmod $to: $!";
    return $to;
}

# The names in a directory, sorted, without "." and ".."; none when it
# cannot be read.
sub entries {
    my ($dir) = @_;
    opendir my $dh, $dir or return [];
    return [ sort grep { !/\A\.\.?\z/ } readdir $dh ];
}

# The CLEAN slots in a file, unpatched or patched.
sub clean_slot_count {
    my ($bytes) = @_;
    my $count = () = $bytes =~ /__ENV_TUK_CLEAN__(?: {15}|TUK_CLEAN=[^\0"]{5})/g;
    return $count;
}

# run_host($program, args => [...], argv0 => name, env => {...}, cwd => dir)
# Runs a program with exactly the given environment and argument 0 (the
# program's path unless given). Returns run_program's result plus
# `report`: the probe's "name=hex" lines, decoded.
sub run_host {
    my ($program, %opt) = @_;
    my @argv = ($opt{argv0} // $program, @{ $opt{args} || [] });
    my $result = run_program(
        [ $^X, '-e', 'exec { shift @ARGV } @ARGV or die "exec: $!\n"', $program, @argv ],
        env => $opt{env}, clear_env => 1, cwd => $opt{cwd}, timeout => 60,
    );
    $result->{report} = {
        map { /\A([\w:]+)=([0-9a-f]*)\z/ ? ($1 => pack('H*', $2)) : () }
        split /\n/, $result->{out}
    };
    return $result;
}

1;
