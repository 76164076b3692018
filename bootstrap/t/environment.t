#!/usr/bin/perl
# Taking over or resetting the environment: TUK_INITIALIZED, the reset, the
# TUK_GLOBAL_* overrides, the script's own CLEAN slot (as shipped and as the
# packed file writer fills it), the host's Internals::TUK::BOOT and the
# platform table. (The quiet flag shows in the loader's messages: loader.t.)
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use BootTest qw(load_tuk_library run_bootstrap base_env tuk_with_clean_slot);

my $dir = scratch_dir();
my %slot = (
    shipped  => undef,
    one      => tuk_with_clean_slot(mkdir_in($dir, 'one'), 'TUK_CLEAN=1'),
    word     => tuk_with_clean_slot(mkdir_in($dir, 'word'), 'TUK_CLEAN=yes'),
    no_value => tuk_with_clean_slot(mkdir_in($dir, 'none'), 'TUK_CLEAN='),
);
sub mkdir_in { my $d = "$_[0]/$_[1]"; mkdir $d or die "$d: $!"; return $d }

my %inherited = map { ("TUK_$_" => "inherited-$_") }
    qw(SPAWNED TEMP CLEAN DEBUG CACHE PROGNAME ARGC ARGV_0);

# Runs _tuk_init_env alone and returns the TUK_* environment it leaves.
sub init_env {
    my ($env, $slot) = @_;
    my $r = run_bootstrap(library => 1, tuk => $slot{ $slot // 'shipped' },
                          env => { %$env }, run => '__tuk_pl::_tuk_init_env();');
    is $r->{status}, 0, 'ran' or diag $r->{err};
    return { map { /\AENV:(.*)/ ? ($1 => $r->{state}{$_}) : () } keys %{ $r->{state} } };
}

# [name, environment, slot, expected TUK_* variables (undef: absent)]
my @cases = (
    ['prepared (TUK_INITIALIZED 1): nothing reset, now 2',
     { %inherited, TUK_INITIALIZED => '1' }, undef,
     { %inherited, TUK_INITIALIZED => 2 }],
    ['TUK_INITIALIZED unset: inherited variables removed',
     { %inherited, TUK_TMPDIR => '/kept' }, undef,
     { (map { $_ => undef } keys %inherited), TUK_TMPDIR => '/kept', TUK_INITIALIZED => 2 }],
    (map {
        ["TUK_INITIALIZED \"$_\": reset runs", { %inherited, TUK_INITIALIZED => $_ }, undef,
         { TUK_TEMP => undef, TUK_CLEAN => undef, TUK_INITIALIZED => 2 }]
     } '2', '1 ', '11', '0'),
    ['TUK_GLOBAL_* copied over the reset, an empty one too',
     { %inherited, TUK_GLOBAL_TMPDIR => '/g', TUK_TMPDIR => '/old', TUK_GLOBAL_DEBUG => '' }, undef,
     { TUK_TMPDIR => '/g', TUK_DEBUG => '', TUK_TEMP => undef }],
    ['TUK_GLOBAL_TEMP and TUK_GLOBAL_CLEAN: temp set, clean removed',
     { TUK_GLOBAL_TEMP => '/t', TUK_GLOBAL_CLEAN => '1' }, 'one',
     { TUK_TEMP => '/t', TUK_CLEAN => undef }],
    ['shipped slot sets nothing', { TUK_CLEAN => '1' }, undef, { TUK_CLEAN => undef }],
    ['filled slot sets TUK_CLEAN', {}, 'one', { TUK_CLEAN => '1' }],
    ['filled slot: the run of non-white-space after "="', {}, 'word', { TUK_CLEAN => 'yes' }],
    ['filled slot without a value sets nothing', {}, 'no_value', { TUK_CLEAN => undef }],
    ['empty TUK_GLOBAL_CLEAN blocks the slot', { TUK_GLOBAL_CLEAN => '' }, 'one',
     { TUK_CLEAN => '' }],
    ['TUK_GLOBAL_CLEAN 0 wins over a filled slot', { TUK_GLOBAL_CLEAN => '0' }, 'one',
     { TUK_CLEAN => '0' }],
    ['TUK_GLOBAL_TEMP wins over a filled slot', { TUK_GLOBAL_TEMP => '/t' }, 'one',
     { TUK_TEMP => '/t', TUK_CLEAN => undef }],
    ['a prepared environment ignores the slot', { TUK_INITIALIZED => '1' }, 'one',
     { TUK_CLEAN => undef }],
);
for my $case (@cases) {
    my ($name, $env, $slot, $expect) = @$case;
    subtest $name => sub {
        my $got = init_env($env, $slot);
        is $got->{$_}, $expect->{$_}, $_ for sort keys %$expect;
    };
}

subtest 'the whole bootstrap: Internals::TUK::BOOT runs before the environment is taken over' => sub {
    my $temp = "$dir/given";
    mkdir $temp;
    my %env = (%{ base_env($dir) }, TUK_TEMP => $temp, TUK_CLEAN => '0');
    my $boot = 'sub Internals::TUK::BOOT() { $ENV{TUK_INITIALIZED} = "1" }';
    my $with = run_bootstrap(env => \%env, before => $boot);
    is $with->{state}{'ENV:TUK_TEMP'}, $temp, 'prepared by BOOT: TUK_TEMP kept';
    is $with->{state}{tuk_temp}, $temp, 'and used as the private directory';
    is $with->{state}{'ENV:TUK_INITIALIZED'}, 2, 'TUK_INITIALIZED raised to 2';
    my $without = run_bootstrap(env => \%env);
    isnt $without->{state}{tuk_temp}, $temp, 'without BOOT the inherited TUK_TEMP is reset';
};

subtest 'platform table' => sub {
    no warnings 'once';
    load_tuk_library();
    my @rows = (
        [MSWin32 => ';', '.exe', "\\"],
        [cygwin  => ':', '.exe', '/'],
        [OS2     => ':', '.exe', "\\"],
        [linux   => ':', '',     '/'],
        [darwin  => ':', '',     '/'],
    );
    for my $row (@rows) {
        my ($os, @values) = @$row;
        my %c = __tuk_pl::_platform_config($os);
        is_deeply [@c{qw(path_sep _exe _delim)}], \@values, $os;
    }
    is_deeply {%__tuk_pl::Config}, {__tuk_pl::_platform_config($^O)},
        'a library load still fills the table for this system';
};

done_testing;
