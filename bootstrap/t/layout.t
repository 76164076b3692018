#!/usr/bin/perl
# The packed file layout as the bootstrap's readers see it, on files built
# by tools/tuk-assemble: locating the archive, the cache name, the FILE
# records and the zip, with the edge cases of the window search.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use Compress::Zlib ();
use TukTest qw(scratch_dir slurp spit);
use BootTest qw(load_tuk_library assemble layout_of);
use PackFixture qw(write_zip);

load_tuk_library();
my $dir = scratch_dir();
my $magic = "\nTUK.pm\n";

my $loader = "\x7fELF" . ("L" x 996);
my $zip = write_zip("$dir/app.zip", 'script/main.pl' => "print 42;\n", 'lib/Foo.pm' => "1;\n" x 50);
my @files = ('Foo/Bar.pm' => "package Foo::Bar;\n1;\n",
             'auto/Foo/Bar/Bar.so' => join('', map { chr } 0 .. 255));
my $complete = assemble($dir, loader => $loader, files => \@files, zip => $zip,
                        cache_name => 'ab' x 20, output => 'complete');

subtest 'a complete packed file' => sub {
    my $bytes = slurp($complete);
    my $size = length $bytes;
    my $l = layout_of($complete);
    is $l->{start}, length $loader, 'archive start is the end of the loader';
    is unpack('N', substr($bytes, -12, 4)), $size - 12 - length $loader,
        'archive length counts from the archive start through "CACHE"';
    is $l->{cache_name}, 'ab' x 20, 'cache name';

    my @expect;
    for (my $i = 0; $i < @files; $i += 2) {
        my ($path, $content) = @files[$i, $i + 1];
        push @expect, [sprintf('%08x/%s', Compress::Zlib::crc32($content), $path), $content];
    }
    is_deeply $l->{records}, \@expect, 'FILE records in order, names with their CRC-32 prefix';
    is $l->{marker}, "PK\003\004", 'the walk ends on the zip local header';
    my $records_length = 0;
    $records_length += 12 + length($_->[0]) + length($_->[1]) for @expect;
    is $l->{zip_start}, length($loader) + $records_length, 'zip starts right after the records';

    # Offsets inside the zip count from the start of the packed file.
    my $eocd = rindex($bytes, "PK\005\006");
    is $eocd + 22, $size - 58, 'end record (no comment) is followed directly by the trailer';
    my $cd = unpack('V', substr($bytes, $eocd + 16, 4));
    is substr($bytes, $cd, 4), "PK\001\002", 'central directory offset is absolute';
    my $first_local = unpack('V', substr($bytes, $cd + 42, 4));
    is $first_local, $l->{zip_start}, 'first local header offset is absolute';

    open my $fh, '<:raw', $complete or die;
    my $az = Archive::Zip->new;
    is $az->readFromFileHandle($fh, $complete), AZ_OK, 'zip library reads it in place';
    is $az->contents('script/main.pl'), "print 42;\n", 'member content';
};

# Variations of one layout; each row names what the readers must find.
my @cases = (
    { name => 'no FILE records: the zip starts at the archive start',
      build => { zip => $zip, cache_name => 'x' },
      expect => { start => 1000, records => 0, zip_start => 1000, cache_name => 'x' } },
    { name => 'no zip: the walk ends on the cache name field',
      build => { files => \@files, cache_name => 'abc' },
      expect => { records => 2, zip_start => undef, marker => "abc\0", cache_name => 'abc' } },
    { name => 'neither: archive length 46',
      build => { cache_name => 'n' },
      expect => { start => 1000, records => 0, zip_start => undef, archive_length => 46 } },
    { name => 'cache name of 32 hex digits',
      build => { cache_name => 'f' x 32 }, expect => { cache_name => 'f' x 32 } },
    { name => 'cache name of the decimal digits of a time',
      build => { cache_name => '1734234567' }, expect => { cache_name => '1734234567' } },
    { name => 'empty cache name: 41 NUL bytes, still a cache name field',
      build => { cache_name => '' }, expect => { cache_name => '' } },
    { name => 'cache name longer than 40 bytes is cut to 40',
      build => { cache_name => 'c' x 45 }, expect => { cache_name => 'c' x 40 } },
    { name => 'file under 512 bytes: one window of its own size',
      build => { loader => 'tiny', files => ['A.pm' => "1;\n"], cache_name => 's' },
      expect => { start => 4, records => 1, size_below => 512 } },
);
for my $case (@cases) {
    subtest $case->{name} => sub {
        my $path = assemble($dir, loader => $loader, output => 'case', %{ $case->{build} });
        my $l = layout_of($path);
        my $e = $case->{expect};
        is $l->{start}, $e->{start}, 'archive start' if exists $e->{start};
        is scalar @{ $l->{records} }, $e->{records}, 'records' if exists $e->{records};
        is $l->{zip_start}, $e->{zip_start}, 'zip start' if exists $e->{zip_start};
        is $l->{marker}, $e->{marker}, 'bytes that ended the walk' if exists $e->{marker};
        is $l->{cache_name}, $e->{cache_name}, 'cache name' if exists $e->{cache_name};
        my $bytes = slurp($path);
        is unpack('N', substr($bytes, -12, 4)), $e->{archive_length}, 'archive length'
            if exists $e->{archive_length};
        cmp_ok length $bytes, '<', $e->{size_below}, 'file size' if exists $e->{size_below};
    };
}

subtest 'a cache name field with NUL bytes inside: they are all removed' => sub {
    my $bytes = slurp($complete);
    substr($bytes, -58, 41) = pack('a41', "ab\0c\0\0d");
    my $l = layout_of(spit("$dir/nuls", $bytes));
    is $l->{cache_name}, 'abcd', 'name without its NUL bytes';
};

# Data after the trailer: the window search still finds the archive within
# the last 262,144 bytes (the magic must lie wholly inside that window);
# the cache name readers no longer find "\0CACHE" at the end.
my $original = layout_of($complete);
for my $row ([200_000, 'past the 131,072-byte window, inside the last one', 1],
             [262_136, 'ending exactly at the limit of the last window', 1],
             [262_137, 'one byte beyond the last 262,144 bytes', 0],
             [100, 'a few bytes', 1]) {
    my ($junk, $label, $found) = @$row;
    subtest "data after the trailer: $label" => sub {
        my $path = spit("$dir/junk", slurp($complete) . ('x' x $junk));
        my $l = layout_of($path);
        if ($found) {
            is $l->{start}, $original->{start}, 'archive found at the same start';
            is scalar @{ $l->{records} }, 2, 'records read';
        }
        else {
            is $l->{start}, undef, 'no packed archive';
        }
        is $l->{cache_name}, undef, 'no cache name field at the end';
    };
}

subtest 'two copies of the magic in one window: the one nearer the end wins' => sub {
    my $bytes = slurp($complete);
    # A second length field and magic, pointing 4 bytes past the real start.
    my $length_field_pos = length $bytes;
    my $later = $length_field_pos - ($original->{start} + 4);
    my $l = layout_of(spit("$dir/two", $bytes . pack('N', $later) . $magic));
    is $l->{start}, $original->{start} + 4, 'start computed from the later magic';
};

subtest 'an archive length that points before the file: no archive, no records' => sub {
    my $bytes = slurp($complete);
    substr($bytes, -12, 4) = pack('N', length($bytes));
    my $l = layout_of(spit("$dir/before", $bytes));
    is $l->{start}, undef, 'no archive start';
    is_deeply $l->{records}, [], 'no records';
};

subtest 'files without a packed archive' => sub {
    for my $row (['empty', ''], ['short text', "#!/bin/sh\necho hi\n"],
                 ['large without magic', 'z' x 300_000]) {
        my $l = layout_of(spit("$dir/plain", $row->[1]));
        is $l->{start}, undef, "$row->[0]: no archive";
        is $l->{cache_name}, undef, "$row->[0]: no cache name";
    }
};

subtest 'record walk on damaged records' => sub {
    # A record cut short, and one whose length field claims 4 GiB: both
    # yield what is there, and the walk ends.
    for my $row (['cut short', pack('N', 1000)], ['absurd length', pack('N', 0xFFFFFFF0)]) {
        my $path = spit("$dir/damaged", 'FILE' . pack('N', 10) . '00000000/a' . $row->[1] . 'only this');
        open my $fh, '<:raw', $path or die;
        my @seen;
        my ($marker) = __tuk_pl::_walk_file_records($fh, 0, sub { push @seen, [@_] });
        is_deeply \@seen, [['00000000/a', 'only this']], "$row->[0]: content is the rest of the file";
        is $marker, '', "$row->[0]: walk ends at the end of the file";
    }
};

subtest 'record names: CRC prefix and path' => sub {
    my @rows = (
        ['f0d492b4/Config_git.pl', 'f0d492b4', 'Config_git.pl'],
        ['0000000a/auto/a/b/c.so', '0000000a', 'auto/a/b/c.so'],
        ['F0D492B4/Upper.pm', undef, 'F0D492B4/Upper.pm'],
        ['f0d492b/short.pm', undef, 'f0d492b/short.pm'],
        ['noprefix.pm', undef, 'noprefix.pm'],
    );
    for my $row (@rows) {
        is_deeply [__tuk_pl::_split_record_name($row->[0])], [@$row[1, 2]], $row->[0];
    }
};

subtest 'failed positioning and short reads are errors' => sub {
    pipe(my $r, my $w) or die;
    ok !eval { __tuk_pl::_locate_archive($r, 1000, 'prog'); 1 }, 'pipe cannot be positioned';
    like $@, qr/\Aseek failed on "prog": /, 'seek message';
    open my $fh, '<:raw', $complete or die;
    ok !eval { __tuk_pl::_locate_archive($fh, 100 + -s $complete, 'prog'); 1 }, 'size beyond the file';
    like $@, qr/\Aread failed on "prog": /, 'read message';
};

done_testing;
