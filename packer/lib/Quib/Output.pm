package Quib::Output;

=head1 NAME

Quib::Output - an output file that appears whole or not at all

=head1 SYNOPSIS

    my $output = Quib::Output->begin('dist/tool');   # fails now if it cannot be written
    write_something($output->temp_path);
    $output->commit(0755);                           # renamed into place
    # an output dropped without commit leaves nothing behind

=head1 DESCRIPTION

quib writes its results under a temporary name in the output's own
directory and renames it to the output's name only once it is complete,
so a failure or an interruption never leaves a half-written file under
that name (and never damages a file that was there before).

C<begin> creates the temporary file at once: an output directory that is
missing or not writable is reported before any work is done. The error
texts name the output and give the system's reason.

=cut

use strict;
use warnings;
use Fcntl qw(O_WRONLY O_CREAT O_EXCL);
use File::Basename qw(basename dirname);
use File::Spec;

sub begin {
    my ($class, $path) = @_;
    die "cannot write $path: it is a directory\n" if -d $path;
    my ($dir, $name) = (dirname(File::Spec->rel2abs($path)), basename($path));
    for my $attempt (1 .. 100) {
        my $temp = "$dir/.$name.quib-$$-$attempt";
        if (sysopen my $fh, $temp, O_WRONLY | O_CREAT | O_EXCL, 0600) {
            close $fh;
            return bless { path => $path, temp => $temp }, $class;
        }
        die "cannot write $path: $!\n" unless $!{EEXIST};
    }
    die "cannot write $path: no free temporary name in $dir\n";
}

sub temp_path { return $_[0]{temp} }

sub commit {
    my ($self, $mode) = @_;
    chmod $mode, $self->{temp} or die "cannot write $self->{path}: $!\n";
    rename $self->{temp}, $self->{path} or die "cannot write $self->{path}: $!\n";
    $self->{committed} = 1;
    return;
}

sub DESTROY {
    my ($self) = @_;
    local ($!, $?);
    unlink $self->{temp} unless $self->{committed};
    return;
}

1;
