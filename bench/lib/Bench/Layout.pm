package Bench::Layout;

=head1 NAME

Bench::Layout - what a packed executable is made of, in bytes

=head1 SYNOPSIS

    use Bench::Layout qw(packed_parts);

    my $parts = packed_parts('build/bin/skysteer', bootstrap => 'bootstrap/tuk.pl');
    # { file => 7122687, loader => 5674552, records => 98, record_bytes => ...,
    #   module_records => 86, module_bytes => ..., library_records => 12,
    #   library_bytes => ..., zip => 144319, zip_members => 57, trailer => 58 }

=head1 DESCRIPTION

Splits a packed file with the layout readers of the bootstrap itself
(loaded as a library, so there is one definition of the layout): the
loader (the launcher image), the FILE records (modules and what is written
into the private directory as a file, counted apart; sizes include each
record's header), the zip (from the end of the records to the trailer) and
the trailer. C<payload_sizes> reads the launcher's payload list that the
build writes (name=path per line) and returns [name, size] pairs.

=cut

use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(packed_parts payload_sizes);

use constant TRAILER_SIZE => 58;

sub load_bootstrap {
    my ($bootstrap) = @_;
    return if defined &__tuk_pl::_locate_archive;
    no warnings 'once';
    *__tuk_pl::LIBRARY_ONLY = sub {};
    do $bootstrap;
    die "cannot load $bootstrap: " . ($@ || $!) . "\n" unless defined &__tuk_pl::_locate_archive;
}

sub packed_parts {
    my ($path, %opt) = @_;
    load_bootstrap($opt{bootstrap});
    open my $fh, '<', $path or die "cannot read $path: $!\n";
    binmode $fh;
    my $size = -s $fh;
    my $start = __tuk_pl::_locate_archive($fh, $size, $path);
    die "$path has no packed archive\n" unless defined $start;

    my %parts = (file => $size, loader => $start, trailer => TRAILER_SIZE);
    $parts{$_} = 0 for qw(records record_bytes module_records module_bytes
                          library_records library_bytes);
    my ($marker, $end) = __tuk_pl::_walk_file_records($fh, $start, sub {
        my ($name, $content) = @_;
        my $bytes = 12 + length($name) + length($content);
        # As the bootstrap sorts records: modules stay in memory, the rest
        # are written into the private directory.
        my ($kind) = __tuk_pl::_record_kind((__tuk_pl::_split_record_name($name))[1], 1);
        $kind = 'library' unless $kind eq 'module';
        $parts{records}++;
        $parts{record_bytes} += $bytes;
        $parts{"${kind}_records"}++;
        $parts{"${kind}_bytes"} += $bytes;
    });
    my $zip_start = __tuk_pl::_locate_zip($marker, $end);
    $parts{zip} = defined $zip_start ? $size - TRAILER_SIZE - $zip_start : 0;
    $parts{zip_members} = defined $zip_start ? zip_member_count($fh, $path) : 0;
    close $fh;
    return \%parts;
}

sub zip_member_count {
    my ($fh, $path) = @_;
    require Archive::Zip;
    seek($fh, 0, 0);
    my $zip = Archive::Zip->new;
    $zip->readFromFileHandle($fh, $path) == Archive::Zip::AZ_OK()
        or die "cannot read the zip of $path\n";
    return scalar $zip->members;
}

sub payload_sizes {
    my ($list) = @_;
    open my $fh, '<', $list or die "cannot read $list: $!\n";
    my @sizes;
    while (my $line = <$fh>) {
        chomp $line;
        my ($name, $file) = split /=/, $line, 2;
        next unless defined $file;
        push @sizes, [$name, -s $file // die "cannot read payload file $file\n"];
    }
    return @sizes;
}

1;
