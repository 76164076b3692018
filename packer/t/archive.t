#!/usr/bin/perl
# The source archive quib -p writes: its members in order, how each is
# stored, MANIFEST and META.yml exactly, the modules filtered and the
# scripts byte for byte, the entry script generated for skysteer (which
# client/script/main.pl must equal), data files, native libraries, and the
# options that change the archive.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:CONSTANTS);
use TukTest qw(scratch_dir source_dir slurp);
use QuibTest qw(quib write_files read_archive);

my $dir = scratch_dir();
my $skysteer = source_dir() . '/client/script/skysteer.pl';

my $MANIFEST_HEAD = '    <!-- accessible as jar:file:///NAME.tuk!/MANIFEST in compliant browsers -->';
my $MANIFEST_TAIL = q{    # <html><body onload="var X=document.body.innerHTML.split(/\n/);var Y='<iframe src=&quot;META.yml&quot; style=&quot;float:right;height:40%;width:40%&quot;></iframe><ul>';for(var x in X){if(!X[x].match(/^\s*#/)&&X[x].length)Y+='<li><a href=&quot;'+X[x]+'&quot;>'+X[x]+'</a>'}document.body.innerHTML=Y">};

sub meta_yml {
    my (%over) = @_;
    my %v = (name => 'skysteer', clean => 0, verbatim => 0, %over);
    return join '', map { "$_\n" } 'build_requires: {}', 'conflicts: {}', "dist_name: $v{name}",
        'distribution_type: tuk', 'dynamic_config: 0', "generated_by: 'TUK::Forge version 1.037'",
        'license: unknown', 'tuk:', "  clean: $v{clean}", "  signature: ''", "  verbatim: $v{verbatim}",
        '  version: 1.015';
}

sub quib_ok {
    my (@args) = @_;
    my $r = quib(\@args, cwd => $dir);
    is $r->{status}, 0, "quib @args" or diag $r->{err};
    return $r;
}

subtest 'skysteer.tuk' => sub {
    quib_ok('-p', $skysteer);
    my $zip = read_archive("$dir/skysteer.tuk");
    my @names = $zip->memberNames;
    my @lib = grep { m{\Alib/.} } @names;

    is_deeply [@names[0 .. 3]], ['lib/', 'script/', 'MANIFEST', 'META.yml'], 'directory entries, MANIFEST, META.yml first';
    is_deeply [@names[4 .. $#names - 2]], [sort @lib], 'then the lib/ members, sorted';
    is_deeply [@names[-2, -1]], ['script/main.pl', 'script/skysteer.pl'], 'the entry script and the application last';
    ok @lib > 10, 'the modules under lib/';
    for my $needed (qw(lib/Getopt/Std.pm lib/IO/Socket/INET.pm lib/Socket.pm lib/auto/Socket/Socket.so
                       lib/Config_heavy.pl lib/strict.pm lib/XSLoader.pm)) {
        ok $zip->memberNamed($needed), "has $needed";
    }

    for my $member ($zip->members) {
        my $name = $member->fileName;
        if ($member->isDirectory) {
            is $member->compressionMethod, COMPRESSION_STORED, "$name: stored";
            is $member->uncompressedSize, 0, "$name: empty";
            is $member->unixFileAttributes & 0170777, 040755, "$name: a directory, 0755";
        }
        else {
            is $member->compressionMethod, COMPRESSION_DEFLATED, "$name: deflated" or last;
            is $member->bitFlag & 0x8, 0, "$name: no data descriptor";
        }
    }

    is $zip->contents('MANIFEST'),
       join("\n", $MANIFEST_HEAD, sort(grep { !m{/\z} } @names), $MANIFEST_TAIL), 'MANIFEST';
    is $zip->contents('META.yml'), meta_yml(), 'META.yml';
    is $zip->contents('script/main.pl'), slurp(source_dir() . '/client/script/main.pl'),
        'the entry script is client/script/main.pl, the member path written in';
    is $zip->contents('script/skysteer.pl'), slurp($skysteer), 'the application byte for byte';

    my $carp = $zip->contents('lib/Carp.pm');
    like $carp, qr/\A#line 1 "\/\S+\/Carp\.pm"\n/, 'a module names its source in its first line';
    unlike $carp, qr/^=(?:head|pod|cut)/m, 'and has no documentation';
    my ($xsloader_source) = $zip->contents('lib/XSLoader.pm') =~ /\A#line 1 "([^"]+)"/;
    like slurp($xsloader_source), qr/bootstrap_inherit unless \$module and defined &dl_load_file;/,
        'XSLoader as installed';
    like $zip->contents('lib/XSLoader.pm'), qr/goto \\&XSLoader::bootstrap_inherit;/, 'is patched';
    my ($so_source) = grep { -f } map { "$_/auto/Socket/Socket.so" } @INC;
    is $zip->contents('lib/auto/Socket/Socket.so'), slurp($so_source), 'a library byte for byte';

    mkdir "$dir/again";
    quib_ok('-p', '-o', 'again/skysteer.tuk', $skysteer);
    is slurp("$dir/again/skysteer.tuk"), slurp("$dir/skysteer.tuk"),
        'packing the same files again gives the same archive';
};

write_files("$dir/small",
    'tool.pl' => "use Tool::Doc;\nprint \"tool\\n\";\n",
    'lib/Tool/Doc.pm' => "package Tool::Doc;\n\n=head1 NAME\n\nTool::Doc - documented\n\n=cut\n\n1;\n",
    'data/stars.csv' => "vega,0.03\n",
    'data/sub/more.txt' => "more\n",
    'notes.txt' => "notes\n",
);

subtest 'options' => sub {
    # [options, output, dist_name, META.yml settings]
    my @cases = (
        [[],                        'tool.tuk',  'tool',  {}],
        [['-o', 'out/Named.tuk'],   'out/Named.tuk', 'Named', {}],
        [['--clean'],               'tool.tuk',  'tool',  { clean => 1 }],
        [['--verbatim'],            'tool.tuk',  'tool',  { verbatim => 1 }],
    );
    mkdir "$dir/small/out";
    for my $case (@cases) {
        my ($options, $output, $name, $settings) = @$case;
        unlink "$dir/small/$output";
        my $r = quib(['-p', '-I', 'lib', @$options, 'tool.pl'], cwd => "$dir/small");
        is $r->{status}, 0, "-p @$options" or diag $r->{err};
        my $zip = read_archive("$dir/small/$output");
        is $zip->contents('META.yml'), meta_yml(name => $name, %$settings), "-p @$options: META.yml";
        my $module = $zip->contents('lib/Tool/Doc.pm');
        if ($settings->{verbatim}) {
            is $module, slurp("$dir/small/lib/Tool/Doc.pm"), '--verbatim: the module as it is';
        }
        else {
            is $module, qq{#line 1 "$dir/small/lib/Tool/Doc.pm"\npackage Tool::Doc;\n\n#line 8\n\n1;\n},
                "-p @$options: documentation removed";
        }
    }
};

subtest 'data files' => sub {
    my $r = quib(['-p', '-I', 'lib', '-a', 'data/stars.csv', '-a', 'notes.txt=doc/NOTES', '-a', 'data/sub/',
                  '-a', "$dir/small/notes.txt", 'tool.pl'], cwd => "$dir/small");
    is $r->{status}, 0, 'quib -p -a ...' or diag $r->{err};
    my $zip = read_archive("$dir/small/tool.tuk");
    my %expect = ('data/stars.csv' => "vega,0.03\n", 'doc/NOTES' => "notes\n",
                  'data/sub/more.txt' => "more\n", 'notes.txt' => "notes\n");
    is $zip->contents($_), $expect{$_}, "member $_" for sort keys %expect;
    my @names = $zip->memberNames;
    my @data = grep { $expect{$_} } @names;
    is_deeply \@data, [sort keys %expect], 'sorted';
    is_deeply [@names[-2, -1]], ['script/main.pl', 'script/tool.pl'], 'before the scripts';
    like $zip->contents('MANIFEST'), qr/^doc\/NOTES$/m, 'listed in MANIFEST';
};

SKIP: {
    skip 'Compress::Raw::Bzip2 is not installed', 1 unless grep { -f "$_/Compress/Raw/Bzip2.pm" } @INC;
    subtest 'native libraries' => sub {
        write_files("$dir/bz", 'bz.pl' => "use Compress::Raw::Bzip2;\n");
        quib_ok('-p', '-o', 'bz.tuk', "$dir/bz/bz.pl");
        my $zip = read_archive("$dir/bz.tuk");
        my ($lib) = grep { -f } map { "$_/libbz2.so.1.0" } qw(/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu);
        is $zip->contents('shlib/libbz2.so.1.0'), slurp($lib), 'shlib/libbz2.so.1.0, byte for byte';
        ok $zip->memberNamed('lib/auto/Compress/Raw/Bzip2/Bzip2.so'), 'with the extension library';
        ok !grep({ m{\Ashlib/lib(?:c|m)\.so} } $zip->memberNames), "glibc's own are left out";
    };
}

done_testing;
