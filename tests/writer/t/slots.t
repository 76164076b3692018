#!/usr/bin/perl
# The "tuk:" settings of a source archive's META.yml and the environment
# slots they fill in the loader: how the section is read, how quoted values
# are unquoted (never evaluated), how a slot is filled without moving a
# byte; and, through tukl, that "clean: 1" fills all three CLEAN slots of
# the launcher image and makes every run of the written program clean.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir slurp);
use PackFixture qw(write_zip probe_script run_packed parse_report private_dirs);
use WriterTest qw(tukl_path run_tukl packed_layout);
use BootTest qw(load_tuk_library);

load_tuk_library();

my $meta_of_skysteer = join '', map { "$_\n" } 'build_requires: {}', 'conflicts: {}',
    'dist_name: skysteer', 'distribution_type: tuk', 'dynamic_config: 0',
    "generated_by: 'TUK::Forge version 1.037'", 'license: unknown', 'tuk:', '  clean: 0',
    "  signature: ''", '  verbatim: 0', '  version: 1.015';

subtest 'the settings of the "tuk:" section' => sub {
    my @cases = (
        ['a whole META.yml', $meta_of_skysteer,
         { clean => '0', signature => "''", verbatim => '0', version => '1.015' }],
        ['no "tuk:" line', "name: x\n  clean: 1\n", {}],
        ['the last "tuk:" section', "tuk:\n  clean: 1\n  a: 1\nx: y\ntuk:\n  b: 2\n", { b => '2' }],
        ['up to the first line not indented', "tuk:\n  clean: 1\nlater: 1\n  other: 2\n", { clean => '1' }],
        ['a later key wins', "tuk:\n  clean: 0\n  clean: 1\n", { clean => '1' }],
        ['lines of other forms', "tuk:\n  novalue:\n  k:v\n  ok: a: b\n", { ok => 'a: b' }],
        ['"tuk:" with more on its line', "tuk: x\n  clean: 1\n", {}],
        ['no final line end', "tuk:\n  clean: 1", { clean => '1' }],
        ['empty', '', {}],
    );
    for my $case (@cases) {
        my ($what, $meta, $want) = @$case;
        is_deeply { __tuk_pl::_tuk_settings($meta) }, $want, $what;
    }
};

subtest 'quoted values are unquoted, never evaluated' => sub {
    my @cases = (
        [q{'x'}, 'x'], [q{''}, ''], [q{'it''s'}, q{it's}], [q{"a\tb\n"}, "a\tb\n"],
        [q{"\x41\101\\\\"}, 'AA\\'], [q{"say \"hi\""}, 'say "hi"'], [q{"\q"}, 'q'],
        [q{1}, '1'], [q{plain 'x'}, q{plain 'x'}], [q{"$ENV{HOME}"}, '$ENV{HOME}'],
        [q{'@{[ die ]}'}, '@{[ die ]}'], [q{"unclosed}, 'unclosed'],
    );
    for my $case (@cases) {
        my ($value, $want) = @$case;
        is __tuk_pl::_unquote_setting($value), $want, "$value becomes " . (length $want ? $want : 'empty');
    }
};

subtest 'a slot is filled in place' => sub {
    my $slot = '__ENV_TUK_CLEAN__' . ' ' x 15;
    my $loader = "\x7fELF$slot\0data$slot\";code__ENV_TUK_CLEAN__\0__ENV_TUK_CLEAN__x  ";
    my $filled = $loader;
    __tuk_pl::_fill_env_slots(\$filled, 'clean', '1');
    is length $filled, length $loader, 'the loader keeps its length';
    (my $want = $loader) =~ s/\Q$slot\E/__ENV_TUK_CLEAN__TUK_CLEAN=1    /g;
    is $filled, $want, 'every slot followed by spaces, none without';

    my $room = '__ENV_TUK_SIGNATURE__' . ' ' x 15 . ';';
    __tuk_pl::_fill_env_slots(\$room, 'signature', '');
    is $room, '__ENV_TUK_SIGNATURE__TUK_SIGNATURE= ;', 'an empty setting';

    my $tight = "$slot;";
    ok !eval { __tuk_pl::_fill_env_slots(\$tight, 'clean', 'x' x 6); 1 }, 'a setting longer than the room';
    like $@, qr/\AThe setting "TUK_CLEAN=xxxxxx" does not fit the 15 characters of the slot __ENV_TUK_CLEAN__/,
        'is refused';
    is $tight, "$slot;", 'and the loader stays as it was';
};

plan skip_all => 'build/bin/tukl is not built' unless -x tukl_path();

my $dir = scratch_dir();
my $unfilled = '__ENV_TUK_CLEAN__' . ' ' x 15;
my $filled = '__ENV_TUK_CLEAN__TUK_CLEAN=1    ';
my $tukl_loader = packed_layout(tukl_path())->{loader};
my $in_launcher = () = $tukl_loader =~ /\Q$unfilled\E/g;
is $in_launcher, 3, 'the launcher image holds three CLEAN slots';

my %written;
for my $case (['1', 'clean'], [q{'1'}, 'clean'], [q{"1"}, 'clean'], ['0', 'cache'], [undef, 'cache']) {
    my ($value, $mode) = @$case;
    my $name = defined $value ? "clean: $value" : 'the META.yml of skysteer';
    my $meta = defined $value ? "name: app\ntuk:\n  clean: $value\n" : $meta_of_skysteer;
    my $n = scalar keys %written;
    write_zip("$dir/app$n.tuk", 'META.yml' => $meta, 'script/main.pl' => probe_script());
    my $r = run_tukl(['-q', '-B', "-O$dir/app$n", "$dir/app$n.tuk"], tmpdir => $dir);
    is $r->{status}, 0, "$name: written" or diag $r->{err};
    $written{$name} = ["$dir/app$n", $mode];
}

subtest 'clean: 1 fills every CLEAN slot of the launcher image' => sub {
    for my $name ('clean: 1', q{clean: '1'}, q{clean: "1"}) {
        my $loader = packed_layout($written{$name}[0])->{loader};
        is length $loader, length $tukl_loader, "$name: the loader keeps its length";
        my $count = () = $loader =~ /\Q$filled\E/g;
        is $count, 3, "$name: three slots read TUK_CLEAN=1";
        unlike $loader, qr/\Q$unfilled\E/, "$name: none left empty";
    }
    for my $name ('clean: 0', 'the META.yml of skysteer') {
        ok packed_layout($written{$name}[0])->{loader} eq $tukl_loader, "$name: nothing filled";
    }
};

subtest 'every run of a program written with clean: 1 is clean' => sub {
    for my $name (sort keys %written) {
        my ($program, $mode) = @{ $written{$name} };
        my $tmpdir = "$program-runs";
        mkdir $tmpdir or die;
        my $r = run_packed($program, tmpdir => $tmpdir);
        is $r->{status}, 0, "$name: runs" or diag $r->{err};
        my ($temp) = @{ parse_report($r->{out})->{'env:TUK_TEMP'} || [''] };
        if ($mode eq 'clean') {
            like $temp, qr{/temp-\d+\z}, "$name: a fresh private directory";
            ok !-e $temp, "$name: removed at the end";
        }
        else {
            like $temp, qr{/cache-[0-9a-f]{40}\z}, "$name: the cache directory";
            is_deeply [ private_dirs($tmpdir) ], [$temp], "$name: kept";
        }
    }
};

done_testing;
