# The launcher's run sequence seen from outside: what the script host
# receives, what lands in the private directory, how the cache directory is
# named and reused, and the exit status.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::SHA qw(sha1_hex);
use TukTest qw(scratch_dir slurp);
use LauncherDemo qw(demo_copy demo_env run_demo payload_files append_trailer user_dir);

my $payload = payload_files();

# name => [mtime, inode] of every file in a directory.
sub snapshot {
    my ($dir) = @_;
    opendir my $dh, $dir or die "opendir $dir: $!";
    return { map { my @st = stat "$dir/$_"; ($_ => "$st[9]:$st[1]") } grep { !/\A\.\.?\z/ } readdir $dh };
}

subtest 'arguments reach the script host unchanged, argument 0 replaced' => sub {
    my $base = scratch_dir();
    my $launcher = demo_copy($base, 'skysteer');
    my @args = ('guide 1.5', q{"quoted"}, q{it's}, '-x', '--tuk-options', '', 'a\\b', 'last');
    my $run = run_demo($launcher, \@args, demo_env($base));
    is $run->{status}, 0, 'status' or diag $run->{err};
    my $private = $run->{env}{TUK_TEMP};
    is_deeply $run->{argv}, [ "$private/skysteer", @args ], 'argv';
    is $run->{err}, '', 'nothing on standard error';
};

subtest 'environment handed to the script host' => sub {
    my $base = scratch_dir();
    my $launcher = demo_copy($base, 'skysteer');
    my $inherited = demo_env($base,
        TUK_TEMP => '/inherited', TUK_CLEAN => '1', TUK_DEBUG => 'old', TUK_CACHE => 'x',
        TUK_INITIALIZED => '7', TUK_SPAWNED => '0', TUK_PROGNAME => 'old',
        TUK_GLOBAL_DEBUG => '3', PERL5LIB => '/p');
    my $run = run_demo($launcher, [], $inherited);
    my $private = user_dir($base) . '/cache-' . sha1_hex(slurp($launcher));
    is_deeply $run->{env}, {
        TUK_TMPDIR => $base, TUK_GLOBAL_DEBUG => '3', TUK_DEBUG => '3',
        TUK_INITIALIZED => '1', TUK_SPAWNED => '1', TUK_TEMP => $private,
        TUK_PROGNAME => $launcher,
    }, 'TUK_* variables: reset, overrides applied, TUK_TMPDIR kept' or diag explain $run->{env};

    $run = run_demo($launcher, [], demo_env($base, TUK_GLOBAL_TMPDIR => "$base/"));
    is $run->{env}{TUK_TMPDIR}, "$base/", 'TUK_GLOBAL_TMPDIR replaces TUK_TMPDIR';
    is $run->{env}{TUK_TEMP}, $private, 'one separator after a base ending in "/"';
};

subtest 'payload files written under their names, script host under the launcher\'s' => sub {
    my $base = scratch_dir();
    my $launcher = demo_copy($base, 'skysteer');
    my $run = run_demo($launcher, [], demo_env($base));
    my $private = $run->{env}{TUK_TEMP};
    my %expected = %$payload;
    $expected{skysteer} = delete $expected{''};
    my %found = map { $_ => slurp("$private/$_") } keys %{ snapshot($private) };
    is_deeply [ sort keys %found ], [ sort keys %expected ], 'exactly the payload files';
    ok $found{$_} eq $expected{$_}, "$_ is complete and intact" for sort keys %expected;
    is sprintf('%o', (stat $private)[2] & 07777), '700', 'private directory mode';
    is sprintf('%o', (stat user_dir($base))[2] & 07777), '700', 'user directory mode';
    is sprintf('%o', (stat "$private/demo-large.bin")[2] & 07777), '750', 'file mode';
};

subtest 'exit status of the script host' => sub {
    my $base = scratch_dir();
    my $launcher = demo_copy($base, 'skysteer');
    for my $code (0, 1, 3, 255) {
        my $run = run_demo($launcher, [], demo_env($base, DEMO_EXIT => $code));
        is $run->{status}, $code, "child exit $code";
    }
};

subtest 'cache name: from the trailer, else the SHA-1 of the whole file' => sub {
    my $base = scratch_dir();
    my $plain = demo_copy($base, 'plain');
    my $packed = demo_copy($base, 'packed');
    my $name = '8bcefa37a84ef3177ee7dccb5daea13435672c8f';
    append_trailer($packed, $name);
    for my $case ([ $plain, sha1_hex(slurp($plain)) ], [ $packed, $name ]) {
        my ($launcher, $cache_name) = @$case;
        my $run = run_demo($launcher, [], demo_env($base));
        is $run->{status}, 0, "$launcher runs";
        is $run->{env}{TUK_TEMP}, user_dir($base) . "/cache-$cache_name", "cache-$cache_name";
    }
};

subtest 'a second run writes nothing' => sub {
    my $base = scratch_dir();
    my $launcher = demo_copy($base, 'skysteer');
    my $private = run_demo($launcher, [], demo_env($base))->{env}{TUK_TEMP};
    utime 1_000_000_000, 1_000_000_000, glob("$private/*");
    my $before = snapshot($private);
    my $run = run_demo($launcher, [], demo_env($base));
    is $run->{status}, 0, 'second run';
    is $run->{env}{TUK_TEMP}, $private, 'same private directory';
    is_deeply snapshot($private), $before, 'same files, inodes and mtimes';
};

subtest 'a cached file of another size is left in place' => sub {
    my $base = scratch_dir();
    my $launcher = demo_copy($base, 'skysteer');
    my $private = run_demo($launcher, [], demo_env($base))->{env}{TUK_TEMP};
    truncate "$private/demo-large.bin", 10 or die "truncate: $!";
    my $run = run_demo($launcher, [], demo_env($base));
    is $run->{status}, 0, 'run goes on';
    is -s "$private/demo-large.bin", 10, 'old file kept';
    is_deeply [ sort keys %{ snapshot($private) } ],
              [ sort 'skysteer', grep { length } keys %$payload ], 'no temporary copy left';
};

done_testing;
