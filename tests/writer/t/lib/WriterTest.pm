package WriterTest;

=head1 NAME

WriterTest - running tukl and the packed file writer, reading what they wrote

=head1 DESCRIPTION

C<run_tukl(\@args, %opt)> (L<PackFixture>'s) runs build/bin/tukl (or
another loader given as C<program>) under the clean environment of
L<PackFixture/packed_env> and returns L<TukTest/run_program>'s result.
C<run_writer> is the same for the bare script host build/bin/tuk, and
C<run_script_loader> runs the bootstrap script (or a copy of it) with the
system perl.

C<packed_layout($path)> reads a written file: its size, archive length,
loader length and bytes, FILE records (name, path, content), the zip start
and the cache name. C<record_names($layout)> lists the record paths.

=cut

use strict;
use warnings;
use Exporter 'import';
use FindBin;
use lib "$FindBin::Bin/../../../bootstrap/t/lib";
use TukTest qw(bin source_dir slurp);
use PackFixture qw(run_tukl run_clean);
use BootTest qw(layout_of);

our @EXPORT_OK = qw(tukl_path run_tukl run_writer run_script_loader packed_layout record_names
                    archive_length_of);

sub tukl_path { return bin('tukl') }

sub run_writer { my ($args, %opt) = @_; return run_tukl($args, program => bin('tuk'), %opt) }

sub run_script_loader {
    my ($args, %opt) = @_;
    my $script = $opt{script} // source_dir() . '/bootstrap/tuk.pl';
    return run_clean([ $^X, @{ $opt{perl_args} || [] }, $script, @$args ], %opt);
}

sub archive_length_of {
    my ($bytes) = @_;
    return unpack('N', substr($bytes, -12, 4));
}

sub packed_layout {
    my ($path) = @_;
    my $layout = layout_of($path);
    my $bytes = slurp($path);
    $layout->{size} = length $bytes;
    $layout->{archive_length} = archive_length_of($bytes);
    $layout->{loader} = defined $layout->{start} ? substr($bytes, 0, $layout->{start}) : undef;
    $layout->{record} = {};
    for my $record (@{ $layout->{records} }) {
        my ($crc, $path) = $record->[0] =~ m{\A([0-9a-f]{8})/(.*)\z}s or die "bad name $record->[0]";
        push @{ $layout->{record}{$path} }, { crc => $crc, content => $record->[1] };
    }
    return $layout;
}

sub record_names { return sort keys %{ $_[0]{record} } }

1;
