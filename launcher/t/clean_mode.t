# Clean mode: where it comes from (TUK_GLOBAL_CLEAN, the CLEAN slot patched
# into a copy of the launcher), the fresh temp-<pid> directory, and which
# directories the clean-up removes.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use LauncherDemo qw(demo_copy demo_env run_demo patch_clean_slot user_dir);

my $base = scratch_dir();
my $plain = demo_copy($base, 'plain');
my $patched = demo_copy($base, 'patched');
is patch_clean_slot($patched, '1'), 1, 'the demo launcher has one CLEAN slot';
my $user = user_dir($base);

my @cases = (
    { what => 'TUK_GLOBAL_CLEAN=1', launcher => $plain, env => { TUK_GLOBAL_CLEAN => '1' },
      clean => '1', temp => qr{\A\Q$user\E/temp-\d+\z}, removed => 1 },
    { what => 'patched slot', launcher => $patched, env => {},
      clean => '1', temp => qr{\A\Q$user\E/temp-\d+\z}, removed => 1 },
    { what => 'TUK_GLOBAL_CLEAN=0 wins over a patched slot', launcher => $patched,
      env => { TUK_GLOBAL_CLEAN => '0' },
      clean => '0', temp => qr{\A\Q$user\E/cache-[0-9a-f]{40}\z}, removed => 0 },
    { what => 'unpatched, no override', launcher => $plain, env => {},
      clean => undef, temp => qr{\A\Q$user\E/cache-[0-9a-f]{40}\z}, removed => 0 },
    # A directory the user names is never removed, even inside a "tuk-" one.
    { what => 'TUK_GLOBAL_TEMP in a tuk- directory', launcher => $patched,
      env => { TUK_GLOBAL_TEMP => "$base/tuk-mine/given", TUK_GLOBAL_CLEAN => '1' },
      clean => undef, temp => qr{\A\Q$base\E/tuk-mine/given\z}, removed => 0 },
);
mkdir "$base/tuk-mine";

for my $case (@cases) {
    subtest $case->{what} => sub {
        my $run = run_demo($case->{launcher}, [], demo_env($base, %{ $case->{env} }));
        is $run->{status}, 0, 'runs' or diag $run->{err};
        is $run->{env}{TUK_CLEAN}, $case->{clean}, 'TUK_CLEAN of the script host';
        my $temp = $run->{env}{TUK_TEMP};
        like $temp, $case->{temp}, 'private directory';
        is !-d $temp, !!$case->{removed}, $case->{removed} ? 'removed after the run' : 'kept';
        ok -d $user, 'user directory kept';
    };
}

done_testing;
