#!/usr/bin/perl
# TUK::Filter::PodStrip: documentation blocks become position lines that
# keep the source line numbers; data sections and #! lines survive.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..";
use Test::More;
use TUK::Filter::PodStrip;

my $H = qq{#line 1 "F.pm"\n};

my @cases = (
    [ 'a block becomes the number of the line after it',
      "code1\n=pod\ndoc\n=cut\ncode2\n",
      "${H}code1\n#line 5\ncode2\n" ],
    [ 'the line counter carries over from block to block',
      "a\n=pod\nx\n=cut\nb\n=head2 Y\n\ny\n=cut\nc\n",
      "${H}a\n#line 5\nb\n#line 10\nc\n" ],
    [ 'a leading directive leaves an empty line after the header',
      "=head1 NAME\n\nFoo\n\n=cut\ncode\n",
      "$H\n#line 6\ncode\n" ],
    [ 'of two adjacent blocks only the first goes',
      "a\n=pod\nx\n=cut\n=pod\ny\n=cut\nb\n",
      "${H}a\n#line 5\n=pod\ny\n=cut\nb\n" ],
    [ 'a block without =cut runs to the end, no newline after the #line',
      "a\n=head2 X\ndoc\n",
      "${H}a\n#line 4" ],
    [ 'a =cut at the very end without a line end',
      "a\n=over\n=item x\n=back\n=cut",
      "${H}a\n#line 5" ],
    [ 'CR LF line ends stay',
      "a\r\n=pod\r\ndoc\r\n=cut\r\nb\r\n",
      "${H}a\r\n#line 5\r\nb\r\n" ],
    [ 'text after =cut stays right after the number',
      "a\n=pod\nx\n=cut more\nb\n",
      "${H}a\n#line 4more\nb\n" ],
    [ 'spaces and tabs after =cut go with it',
      "a\n=begin html\n<p>\n=end html\n=cut \t\nb\n",
      "${H}a\n#line 6\nb\n" ],
    [ 'a #! line stays first and the header becomes #line 2',
      "#!/usr/bin/perl -w\nprint 1;\n",
      qq{#!/usr/bin/perl -w\n#line 2 "F.pm"\nprint 1;\n} ],
    [ 'a #! line and a block',
      "#!perl\n=pod\n\n=cut\nrun();\n",
      qq{#!perl\n#line 2 "F.pm"\n#line 5\nrun();\n} ],
    [ 'documentation after __DATA__ is data and stays',
      "a\n__DATA__\n=pod\nx\n=cut\n",
      "${H}a\n__DATA__\n=pod\nx\n=cut\n" ],
    [ '__DATA__ with CR LF is data too',
      "a\r\n=pod\r\n=cut\r\n__DATA__\r\n=pod\r\n",
      "${H}a\r\n#line 4\r\n__DATA__\r\n=pod\r\n" ],
    [ 'documentation after __END__ is stripped',
      "a\n__END__\n=pod\nx\n=cut\n",
      "${H}a\n__END__\n#line 6\n" ],
    [ 'a directive inside a here-document is stripped like any other',
      "my \$s = <<'T';\n=head1 in a string\nT\n=cut\nprint \$s;\n",
      "${H}my \$s = <<'T';\n#line 5\nprint \$s;\n" ],
    [ '=headings need a digit and a word boundary',
      "a\n=header\n=pod2\nb\n",
      "${H}a\n=header\n=pod2\nb\n" ],
    [ 'an =encoding line followed by one blank line keeps the count',
      "a\n=encoding utf8\n\nb\n",
      "${H}a\n\n\nb\n" ],
    [ 'an =encoding line without a blank line adds one',
      "a\n=encoding utf8\nb\n",
      "${H}a\n\n\nb\n" ],
    [ 'an =encoding line with two blank lines loses one',
      "a\n=encoding latin1\n\n\nb\n",
      "${H}a\n\n\nb\n" ],
    [ 'an =encoding line at the end takes the white space after it',
      "a\n=encoding utf8\n\n",
      "${H}a\n\n" ],
    [ 'the usual module tail: __END__, =encoding, the manual',
      "package X;\n1;\n__END__\n=encoding utf8\n\n=head1 NAME\n\nX\n\n=cut\n",
      "${H}package X;\n1;\n__END__\n\n\n#line 11\n" ],
);

for my $case (@cases) {
    my ($what, $in, $want) = @$case;
    my $text = $in;
    TUK::Filter::PodStrip->new->apply(\$text, 'F.pm');
    is($text, $want, $what);
}

subtest 'without a file name there is no header' => sub {
    my $text = "#!perl\na\n=pod\nx\n=cut\nb\n";
    TUK::Filter::PodStrip->new->apply(\$text, '');
    is($text, "#!perl\na\n#line 6\nb\n");
    $text = "x\n";
    TUK::Filter::PodStrip->new->apply(\$text);
    is($text, "x\n");
};

subtest 'stripped code reports the source line numbers' => sub {
    my $text = "my \@w;\n\$SIG{__WARN__} = sub { push \@w, \@_ };\n"
             . "=head1 X\n\nsome manual\n\n=cut\n"
             . "warn 'here';\n"
             . "=pod\n\n=cut\n"
             . "warn 'there';\n\\\@w;\n";
    TUK::Filter::PodStrip->new->apply(\$text, 'Source.pm');
    my $warnings = eval $text or die $@;
    like($warnings->[0], qr/here at Source\.pm line 8\./);
    like($warnings->[1], qr/there at Source\.pm line 12\./);
};

done_testing;
