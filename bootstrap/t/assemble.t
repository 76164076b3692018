#!/usr/bin/perl
# tools/tuk-assemble as its users call it: options, record lists, the
# default cache name and clear failures on bad input.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::SHA qw(sha1_hex);
use TukTest qw(source_dir run_program scratch_dir slurp spit);
use BootTest qw(layout_of);

my $dir = scratch_dir();
my $tool = source_dir() . '/tools/tuk-assemble';
sub assemble_cli { return run_program([ $^X, $tool, @_ ]) }

my $loader = spit("$dir/loader", "LOADER");
spit("$dir/a.pm", "package A; 1;\n");
mkdir "$dir/src";
spit("$dir/src/b.so", "\0\1\2");

subtest 'records from options and from a list, in the order given' => sub {
    my $list = spit("$dir/src/list", "# modules\nB/b.so=b.so\n\nC.pm=$dir/a.pm\n");
    my $r = assemble_cli('--loader', $loader, '--output', "$dir/out", '--file', "A.pm=$dir/a.pm",
                         '--files-from', $list, '--raw-file', "no-crc.pm=$dir/a.pm");
    is $r->{status}, 0, 'exit status 0' or diag $r->{err};
    my @names = map { $_->[0] =~ s{\A[0-9a-f]{8}/}{CRC/}r } @{ layout_of("$dir/out")->{records} };
    is_deeply \@names, ['CRC/A.pm', 'CRC/B/b.so', 'CRC/C.pm', 'no-crc.pm'],
        'list sources relative to the list; raw names kept as given';
};

subtest 'default cache name: SHA-1 of everything before the trailer' => sub {
    my $r = assemble_cli('--loader', $loader, '--output', "$dir/out", '--file', "A.pm=$dir/a.pm");
    is $r->{status}, 0, 'exit status 0' or diag $r->{err};
    my $bytes = slurp("$dir/out");
    is layout_of("$dir/out")->{cache_name}, sha1_hex(substr($bytes, 0, -58)), 'digest name';
};

subtest 'bad input: clear message, nothing written' => sub {
    spit("$dir/notzip", "this is no zip");
    my @rows = (
        [[], 2, qr/--loader and --output are required/],
        [['--loader', $loader, '--output', "$dir/bad", '--file', 'nosource'], 2,
         qr/--file wants NAME=SOURCE/],
        [['--loader', $loader, '--output', "$dir/bad", '--file', "A.pm=$dir/missing"], 1,
         qr/cannot read \Q$dir\E\/missing: No such file/],
        [['--loader', "$dir/missing", '--output', "$dir/bad"], 1, qr/cannot read/],
        [['--loader', $loader, '--output', "$dir/bad", '--zip', "$dir/notzip"], 1,
         qr/cannot read the zip \Q$dir\E\/notzip/],
        [['--loader', $loader, '--output', "$dir/bad", 'stray'], 2, qr/unexpected argument "stray"/],
    );
    for my $row (@rows) {
        my ($args, $status, $message) = @$row;
        unlink "$dir/bad";
        my $r = assemble_cli(@$args);
        is $r->{status}, $status, "status for @$args";
        like $r->{err}, $message, 'message';
        ok !-e "$dir/bad", 'no output file';
    }
};

subtest '--help' => sub {
    my $r = assemble_cli('--help');
    is $r->{status}, 0, 'exit status 0';
    like $r->{out}, qr/--files-from LIST/, 'describes the options';
};

done_testing;
