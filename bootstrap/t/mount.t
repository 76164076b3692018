#!/usr/bin/perl
# Mounting a packed program's zip: which members are native libraries for
# the private directory ("shlib/"), which are extracted or skipped by size,
# the messages under TUK_DEBUG, and a zip that cannot be read.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config ();
use TukTest qw(scratch_dir slurp spit);
use BootTest qw(load_tuk_library user_dir_name);
use PackFixture qw(pack_program run_packed);

load_tuk_library();
my $scratch = scratch_dir();
my ($version, $arch) = @Config::Config{qw(version archname)};

subtest 'shlib/ members: which go into the private directory, under which name' => sub {
    my @rows = (
        ['shlib/libfoo.so',                    'libfoo.so'],
        ['/shlib/libfoo.so',                   'libfoo.so'],
        ["shlib/$version/libfoo.so",           'libfoo.so'],
        ["shlib/$arch/libfoo.so.1",            'libfoo.so.1'],
        ["shlib/$version/$arch/libfoo.so",     'libfoo.so'],
        ["shlib/$arch/$version/libfoo.so",     undef],
        ['shlib/sub/libfoo.so',                undef],
        ['shlib/5.24.0/libfoo.so',             undef],
        ['lib/shlib/libfoo.so',                undef],
        ['shlib/',                             undef],
        ["shlib/$version/",                    undef],
    );
    is __tuk_pl::_shlib_file_name($_->[0], $version, $arch), $_->[1], $_->[0] for @rows;
};

subtest 'extracted unless a file of the member\'s size is there' => sub {
    my $dir = "$scratch/shlib";
    mkdir $dir or die;
    my $packed = pack_program($dir, cache_name => 'shlib-test', zip => [
        'script/main.pl'                   => qq{print "main ran\\n";\n},
        'shlib/libfoo.so.1'                => 'AAAA',
        "shlib/$version/$arch/libbar.so"   => 'BBBBBBBB',
        "shlib/$arch/libqux.so"            => 'QQ',
        'shlib/sub/libbaz.so'              => 'ZZ',
    ]);
    my $temp = "$dir/" . user_dir_name() . '/cache-shlib-test';
    mkdir "$dir/" . user_dir_name(), 0700 or die;
    mkdir $temp, 0700 or die;
    spit("$temp/libfoo.so.1", 'aaaa');
    spit("$temp/libbar.so", 'B');

    my $r = run_packed($packed, tmpdir => $dir, env => { TUK_GLOBAL_DEBUG => 1 });
    is $r->{status}, 0, 'the program runs' or diag $r->{err};
    my @lines = grep { !/\AUnpacking file / } split /\n/, $r->{out};
    is_deeply \@lines, [
        qq{\$ENV{TUK_TEMP} = "$temp"},
        qq{Skipping "shlib/libfoo.so.1" since it already exists at "$temp/libfoo.so.1"},
        qq{Extracting "shlib/$version/$arch/libbar.so" to "$temp/libbar.so"},
        qq{Extracting "shlib/$arch/libqux.so" to "$temp/libqux.so"},
        'main ran',
    ], 'messages under TUK_DEBUG, in member order';
    is slurp("$temp/libfoo.so.1"), 'aaaa', 'the same size: left as it is';
    is slurp("$temp/libbar.so"), 'BBBBBBBB', 'another size: replaced';
    is slurp("$temp/libqux.so"), 'QQ', 'a new one: extracted';
    ok !-e "$temp/libbaz.so", 'another directory between: not extracted';
    is_deeply [ grep { /\A(.+)\.\d+\z/ && -e $1 } glob("$temp/lib*") ], [], 'no temporary copy left';

    unlink "$temp/libqux.so";
    my $quiet = run_packed($packed, tmpdir => $dir);
    is $quiet->{out}, "main ran\n", 'no messages without TUK_DEBUG';
    is slurp("$temp/libqux.so"), 'QQ', 'extracted again when missing';
};

subtest 'a zip whose directory cannot be read stops the run' => sub {
    my $dir = "$scratch/broken";
    mkdir $dir or die;
    my $packed = pack_program($dir, zip => [ 'script/main.pl' => qq{print "main ran\\n";\n} ]);
    my $bytes = slurp($packed);
    my $end = rindex($bytes, "PK\005\006");
    substr($bytes, $end, 4) = 'XXXX';
    spit($packed, $bytes);
    my $r = run_packed($packed, tmpdir => $dir);
    isnt $r->{status}, 0, 'failure status';
    is $r->{out}, '', 'the program did not run';
    like $r->{err}, qr/\A\S+ is damaged: its zip cannot be read \(format error: .+\); replace it with an intact copy\n\z/,
        'one line names the damage' or diag $r->{err};
};

done_testing;
