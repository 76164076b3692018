#!/usr/bin/perl
# The private directory the bootstrap settles when nobody gave it one: the
# user directory (and its safety), "cache-" with the trailer's name, the
# file's digest or its time, "temp-<pid>" in clean mode, and a TUK_TEMP
# that is used as given.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::MD5 qw(md5_hex);
use Digest::SHA qw(sha1_hex);
use TukTest qw(run_program scratch_dir slurp spit);
use BootTest qw(load_tuk_library run_bootstrap base_env assemble tuk_pl user_dir_name);

my $scratch = scratch_dir();
my $dir = "$scratch";
my $user_dir_name = user_dir_name();

my $named = assemble($dir, cache_name => 'abc', output => 'named');
my $unnamed = assemble($dir, cache_name => '', output => 'unnamed');
my $nuls = do {
    my $bytes = slurp($named);
    substr($bytes, -58, 41) = pack('a41', "a\0b\0\0c");
    spit("$dir/nuls", $bytes);
};
my $plain = spit("$dir/plain", "#!/bin/sh\n# no archive here\n");

my $bases = 0;
sub fresh_base { my $b = "$dir/base-" . ++$bases; mkdir $b or die; return $b }
sub mode_of { return (stat $_[0])[2] & 07777 }

# [name, program ($0), extra environment, expected name below the user
#  directory (PID stands for the process id), expected TUK_CLEAN]
my @cases = (
    ['cache name from the trailer', $named, {}, 'cache-abc', undef],
    ['trailer name with its NUL bytes removed', $nuls, {}, 'cache-abc', undef],
    ['empty trailer name', $unnamed, {}, 'cache-', undef],
    ['no trailer: SHA-1 of the program file', $plain, {}, 'cache-' . sha1_hex(slurp($plain)), undef],
    ['clean mode: temp-<pid>', $named, { TUK_GLOBAL_CLEAN => 1 }, 'temp-PID', 1],
    ['TUK_CLEAN "0" is cache mode', $named, { TUK_GLOBAL_CLEAN => '0' }, 'cache-abc', '0'],
    ['TUK_CLEAN "00" is clean mode here', $named, { TUK_GLOBAL_CLEAN => '00' }, 'temp-PID', 1],
    ['a program file that does not exist: clean mode', "$dir/missing", {}, 'temp-PID', 1],
);
for my $case (@cases) {
    my ($name, $program, $env, $expect, $clean) = @$case;
    subtest $name => sub {
        my $base = fresh_base();
        my $r = run_bootstrap(zero => $program, env => base_env($base, %$env));
        is $r->{status}, 0, 'ran' or diag $r->{err};
        my $s = $r->{state};
        (my $leaf = $expect) =~ s/PID/$s->{pid}/;
        my $private = "$base/$user_dir_name/$leaf";
        is $s->{tuk_temp}, $private, 'private directory';
        is $s->{'ENV:TUK_TEMP'}, $private, 'exported as TUK_TEMP';
        is $s->{'ENV:TUK_CLEAN'}, $clean, 'TUK_CLEAN';
        is $s->{tuk_temp_mode}, '0700', 'created, private';
        is mode_of("$base/$user_dir_name"), 0700, 'user directory is private';
        is !!-d $private, !$clean, 'a clean-mode directory is gone after the run';
    };
}

subtest 'digest fallbacks: MD5 without SHA-1, the modification time without any' => sub {
    my $block = 'unshift @INC, sub { die "blocked\n" if $_[1] =~ m{^Digest/(%s)\.pm$}; return };';
    my $base = fresh_base();
    my $md5 = run_bootstrap(zero => $plain, env => base_env($base),
                            before => sprintf($block, 'SHA|SHA1'));
    is $md5->{state}{tuk_temp}, "$base/$user_dir_name/cache-" . md5_hex(slurp($plain)), 'MD5';
    my $time = run_bootstrap(zero => $plain, env => base_env($base),
                             before => sprintf($block, 'SHA|SHA1|MD5'));
    is $time->{state}{tuk_temp}, "$base/$user_dir_name/cache-" . (stat $plain)[9], 'time';
};

subtest 'base directory candidates in order, unusable ones passed over' => sub {
    my $base = fresh_base();
    my $file = spit("$dir/a-file", 'x');
    my %env = (PATH => '/usr/bin:/bin', TUK_GLOBAL_TMPDIR => $file, TMPDIR => "$dir/missing",
               TEMPDIR => $base, TEMP => $dir);
    my $r = run_bootstrap(zero => $named, env => \%env);
    is $r->{state}{tuk_temp}, "$base/$user_dir_name/cache-abc", 'first usable: TEMPDIR';
};

subtest 'a given TUK_TEMP is used as given: first non-empty line, nothing created' => sub {
    my $base = fresh_base();
    my $r = run_bootstrap(zero => $named,
                          env => base_env($base, TUK_GLOBAL_TEMP => "\n$dir/given\nsecond"));
    is $r->{state}{tuk_temp}, "$dir/given", 'first non-empty line';
    ok !-e "$dir/given", 'not created';
    ok !-e "$base/$user_dir_name", 'no user directory made';
};

subtest 'user names become letters, digits and "_" before the hex' => sub {
    load_tuk_library();
    my @rows = (['a.b', '615f62'], ['SYSTEM', '53595354454d'], ['ab', '6162'],
                ["dom\\us er", '646f6d5f75735f6572'], ["\xc3\xa9", '5f5f']);
    is __tuk_pl::_hex_user_name($_->[0]), $_->[1], $_->[0] for @rows;
};

subtest 'an unsafe user directory stops the bootstrap' => sub {
    my @rows = (
        ['group and other bits', sub { mkdir $_[0], 0700; chmod 0755, $_[0] }],
        ['a symbolic link to a private directory',
         sub { mkdir "$_[0].real", 0700; symlink "$_[0].real", $_[0] or die }],
        ['a plain file', sub { spit($_[0], '') }],
        ($> == 0 ? ['owned by another user', sub { mkdir $_[0], 0700; chown 65534, 65534, $_[0] }]
                 : ()),
    );
    for my $row (@rows) {
        my ($what, $make) = @$row;
        my $base = fresh_base();
        $make->("$base/$user_dir_name");
        my $r = run_program([ $^X, tuk_pl() ], clear_env => 1, env => base_env($base));
        isnt $r->{status}, 0, "$what: fails";
        is $r->{err}, "private subdirectory $base/$user_dir_name is unsafe "
                    . "(please remove it and retry your operation)\n", "$what: the message, once";
        my @made = grep { !/\.real\z/ } glob("$base/$user_dir_name/*");
        is_deeply \@made, [], "$what: nothing created inside";
    }
    my $base = fresh_base();
    mkdir "$base/$user_dir_name", 0700;
    my $r = run_program([ $^X, tuk_pl() ], clear_env => 1, env => base_env($base));
    like $r->{err}, qr/\AUsage: /, 'an existing private user directory is accepted: on to the usage text';
};

done_testing;
