package Quib::Writer;

=head1 NAME

Quib::Writer - turns a source archive into an executable with tukl

=head1 SYNOPSIS

    use Quib::Writer qw(find_tukl write_executable);

    my $tukl = find_tukl(option => $opt{tukl}, beside => $FindBin::RealBin);
    write_executable(tukl => $tukl, archive => 'tool.tuk', output => '.tool.tmp',
                     cache_name => undef, verbose => 0, verbatim => 0);

=head1 DESCRIPTION

tukl is a packed executable without a program: the launcher with the
archive runtime in FILE records. Started with options, it writes a new
packed file: its own launcher image (CLEAN slots filled from META.yml's
"tuk:" section), FILE records for everything it has loaded (C<-B>), the
source archive as the zip, and the trailer:

    tukl -B -O<output> [-T<cache name>] [-q] <archive.tuk>

C<find_tukl> looks for it, in this order, where the C<--tukl> option says,
where C<QUIB_TUKL> says, and beside quib itself; it raises an error that
says how to name it when none of these is an executable file.

C<write_executable> runs it, quietly unless C<verbose> (then its "Packing"
lines show), with C<TUK_VERBATIM> set when the FILE records should keep
their documentation. A failure raises an error with tukl's own messages.

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Spec;
use Quib::Process qw(run_command);

our @EXPORT_OK = qw(find_tukl write_executable);

sub find_tukl {
    my (%opt) = @_;
    my ($how, $path) = defined $opt{option}     ? ('--tukl', $opt{option})
                     : defined $ENV{QUIB_TUKL}  ? ('QUIB_TUKL', $ENV{QUIB_TUKL})
                     :                            ('', "$opt{beside}/tukl");
    return File::Spec->rel2abs($path) if -f $path && -x _;
    my $where = $how ? "$path (from $how)" : $path;
    die "cannot find the packed file writer tukl at $where; build it, or name it with "
      . "--tukl PATH or QUIB_TUKL=PATH (quib -p writes the .tuk archive without it)\n";
}

sub write_executable {
    my (%opt) = @_;
    my @command = ($opt{tukl}, '-B', "-O$opt{output}",
                   (length($opt{cache_name} // '') ? "-T$opt{cache_name}" : ()),
                   ($opt{verbose} ? () : '-q'),
                   $opt{archive});
    my $r = run_command(\@command, env => { TUK_VERBATIM => $opt{verbatim} ? 1 : undef },
                        each_line => sub { print STDERR $_[0] if $opt{verbose} });
    my ($status, $messages) = ($r->{status}, $r->{output});
    return if $status == 0 && -s $opt{output};
    my $why = $status & 127 ? 'was killed by signal ' . ($status & 127)
            : $status       ? 'ended with status ' . ($status >> 8)
            :                 'wrote no file';
    die "the packed file writer $opt{tukl} $why" . (length $messages ? ":\n$messages" : "\n");
}

1;
