package TUK::Filter::PodStrip;

=head1 NAME

TUK::Filter::PodStrip - removes embedded documentation and keeps line numbers right

=head1 SYNOPSIS

    TUK::Filter::PodStrip->new->apply(\$text, '/usr/share/perl5/Foo.pm');

=head1 DESCRIPTION

Packed modules carry no documentation: each block, from an opening
directive (C<=head>I<N>, C<=pod>, C<=begin>, C<=item>, C<=over>, C<=for>,
C<=back>, C<=end>) to its C<=cut> line or the end of the text, becomes a
C<#line> line holding the source line number of the line after the block,
so messages still point into the source file. C<=encoding> lines go too.
Everything from a C<__DATA__> line on is kept as it is, since a program may
read it. With a file name the text gets a first line C<#line 1 "name">
(after a C<#!> line, as C<#line 2>). The filter does not parse Perl: a
directive inside a here-document is stripped like any other.

=cut

use strict;
use warnings;
require TUK::Filter;
our @ISA = ('TUK::Filter');

my $OPENS = qr/=(?:head\d|pod|begin|item|over|for|back|end)\b/;

sub apply {
    my ($self, $ref, $file_name) = @_;

    my $data = '';
    if ($$ref =~ /^__DATA__\r?\n/m) {
        $data = substr($$ref, $-[0]);
        substr($$ref, $-[0]) = '';
    }

    my $line = 1;
    if ($$ref =~ /\A(?:$OPENS|=cut)/) {
        $$ref = "\n$$ref";
        $line = 0;
    }

    # Each match is the code before a block, the block and the line end after
    # its =cut; the code stays and the block becomes a position line. Without
    # =cut the block runs to the end of the text.
    $$ref =~ s{
        (
            (.*?\n)
            $OPENS .*?\n
            (?: =cut [ \t]* | $ )
            (\r?\n)?
        )
    }{
        my ($match, $pre, $post) = ($1, $2, defined $3 ? $3 : '');
        $line += ($match =~ tr/\n//);
        "$pre#line $line$post";
    }gsex;

    # An =encoding line and the blank lines after it shrink to one line end.
    $$ref =~ s/^=encoding[ \t]+\S+(?:\s*(?=\n[^\S\n]*\S)|\s*\z)/\n/mg;

    if (defined $file_name and length $file_name) {
        $$ref = qq{#line 1 "$file_name"\n} . $$ref;
        $$ref =~ s/\A(#line 1 "\Q$file_name\E"\n)(#![^\n]*(?:\n|\z))/
            my $bang = $2;
            $bang .= "\n" unless $bang =~ m{\n\z};
            qq{$bang#line 2 "$file_name"\n}/e;
    }

    $$ref .= $data;
    return $ref;
}

1;
