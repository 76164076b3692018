#!/usr/bin/perl
# TUK::Filter: loading filters by name and running them in order over a
# text or a file.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..";
use Test::More;
use TukTest qw(scratch_dir slurp spit);
use TUK::Filter;

my $dir = scratch_dir();

subtest 'new' => sub {
    my $chain = TUK::Filter->new('PodStrip', 'PatchContent');
    isa_ok($chain, 'TUK::Filter');
    ok(TUK::Filter::PatchContent->can('apply'), 'named filters are loaded');
    my $single = TUK::Filter::PodStrip->new;
    isa_ok($single, 'TUK::Filter::PodStrip', 'a filter class without names');
    ok(!eval { TUK::Filter->new('NoSuchFilter'); 1 }, 'an unknown filter is an error');
    like($@, qr{TUK/Filter/NoSuchFilter\.pm}, 'the load error is raised');
};

subtest 'a text reference' => sub {
    my $text = "a\n=pod\n=cut\nb\n";
    my $ref = TUK::Filter->new('PodStrip')->apply(\$text);
    is($ref, \$text, 'the same reference comes back');
    is($text, qq{#line 1 "-e"\na\n#line 4\nb\n}, 'without a name the file name is -e');

    $text = "x\n";
    TUK::Filter->new('PodStrip')->apply(\$text, 'Foo/Bar.pm');
    is($text, qq{#line 1 "Foo/Bar.pm"\nx\n}, 'the name is the file name');
};

subtest 'filters run in the order given' => sub {
    my $in = "\xEF\xBB\xBF=head1 X\n=cut\ncode\n";
    my $text = $in;
    TUK::Filter->new('PatchContent', 'PodStrip')->apply(\$text, 'M.pm');
    is($text, qq{#line 1 "M.pm"\n\n#line 3\ncode\n}, 'mark removed first, so the leading block is seen');
    $text = $in;
    TUK::Filter->new('PodStrip', 'PatchContent')->apply(\$text, 'M.pm');
    is($text, qq{#line 1 "M.pm"\n\xEF\xBB\xBF=head1 X\n=cut\ncode\n}, 'the other way round the mark hides it');
};

subtest 'a file path' => sub {
    my $path = spit("$dir/XSLoader.pm", "a\r\n=pod\r\n=cut\r\ngoto retry unless \$module and defined &dl_load_file;\r\n");
    my $chain = TUK::Filter->new('PodStrip', 'PatchContent');
    my $ref = $chain->apply($path, 'XSLoader.pm');
    is($$ref, qq{#line 1 "XSLoader.pm"\na\r\n#line 4\r\ngoto retry;\r\n}, 'bytes read unchanged, name used by both filters');
    is(slurp($path), "a\r\n=pod\r\n=cut\r\ngoto retry unless \$module and defined &dl_load_file;\r\n",
       'the file itself is not written');

    $ref = $chain->apply($path);
    like($$ref, qr/\A#line 1 "\Q$path\E"\n/, 'without a name the path stands in');

    my $empty = spit("$dir/empty.pm", '');
    is(${ $chain->apply($empty, 'empty.pm') }, '', 'an empty file comes back empty, no filter ran');

    ok(!eval { $chain->apply("$dir/missing.pm"); 1 }, 'a missing file is an error');
    like($@, qr/No such file or directory/, "with the system's text");
};

done_testing;
