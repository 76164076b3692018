package TUK::SetupProgname;

=head1 NAME

TUK::SetupProgname - the file name of the running program

=head1 SYNOPSIS

    require TUK::SetupProgname;
    TUK::SetupProgname::set_progname();
    print $TUK::SetupProgname::Progname;

=head1 DESCRIPTION

The archive runtime needs the path of the program file: for a packed
executable it is the archive that holds the program's modules. The launcher
and the bootstrap normally settle it in C<TUK_PROGNAME>; this module finds
it on its own when the runtime runs in a program started without them.

=over

=item C<$TUK::SetupProgname::Progname>

The program's file name: C<TUK_PROGNAME>, or C<$0> when that is empty or
unset, refined by C<set_progname>. It is never exported to the environment.

=item C<set_progname()>

Refines C<$Progname>: a name with a directory part (or any name when
C<TUK_PROGNAME> is unset) is taken as it is when it names a non-empty file;
otherwise it is looked for along C<PATH>, skipping the private directory.
When nothing is found the name stays as it was.

=back

=cut

use strict;
use warnings;

our $VERSION = '1.002';

our $Progname = (defined $ENV{TUK_PROGNAME} && length $ENV{TUK_PROGNAME})
    ? $ENV{TUK_PROGNAME} : $0;

sub set_progname {
    require File::Spec;
    require Config;
    my $exe = $Config::Config{_exe} // '';

    if (defined $ENV{TUK_PROGNAME} && length $ENV{TUK_PROGNAME}) {
        ($Progname) = $ENV{TUK_PROGNAME} =~ /\A([^\n]*)/;
    }
    $Progname = $0 unless defined $Progname;

    my $has_dir = File::Spec->splitdir($Progname) > 1;
    if ($has_dir || !defined $ENV{TUK_PROGNAME} || !length $ENV{TUK_PROGNAME}) {
        return if _is_program_file($Progname);
        if (length $exe && _is_program_file("$Progname$exe")) {
            $Progname .= $exe;
            return;
        }
    }

    my $temp = $ENV{TUK_TEMP};
    for my $dir (split /\Q$Config::Config{path_sep}\E/, $ENV{PATH} // '') {
        next if defined $temp && $dir eq $temp;
        for my $candidate (File::Spec->catfile($dir, "$Progname$exe"),
                           File::Spec->catfile($dir, $Progname)) {
            if (_is_program_file($candidate)) {
                $Progname = $candidate;
                return;
            }
        }
    }
    return;
}

# A program file is a non-empty plain file that can be opened for reading.
sub _is_program_file {
    my ($path) = @_;
    return 0 unless length $path && -f $path && -s _;
    open my $fh, '<', $path or return 0;
    close $fh;
    return 1;
}

1;
