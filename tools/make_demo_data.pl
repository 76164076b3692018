#!/usr/bin/perl

=head1 NAME

make_demo_data.pl - write the data files of the launcher-demo payload

=head1 SYNOPSIS

  make_demo_data.pl DIRECTORY NAME=SIZE [NAME=SIZE...]

=head1 DESCRIPTION

Writes each file NAME of SIZE bytes into DIRECTORY. Every 4-byte word holds
its own offset (big-endian), followed by the file name's length in the low
bits, so a chunk written at the wrong place or in the wrong order shows up
when the extracted file is compared with the original.

=cut

use strict;
use warnings;

die "usage: $0 DIRECTORY NAME=SIZE...\n" unless @ARGV >= 2;
my ($dir, @specs) = @ARGV;
for my $spec (@specs) {
    my ($name, $size) = $spec =~ /\A([^=\/]+)=(\d+)\z/
        or die "$0: '$spec' is not NAME=SIZE\n";
    my $words = int(($size + 3) / 4);
    my $bytes = pack 'N*', map { ($_ * 4) ^ length $name } 0 .. $words - 1;
    my $path = "$dir/$name";
    open my $fh, '>:raw', $path or die "$0: cannot write $path: $!\n";
    print {$fh} substr($bytes, 0, $size);
    close $fh or die "$0: cannot write $path: $!\n";
}
