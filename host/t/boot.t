# Internals::TUK::BOOT seen from the script it serves (the probe host,
# whose script reports right after calling it): the environment reset and
# when it is skipped, @ARGV, $^X, $0, $TUK::Forge::VERSION, and the private
# directory it settles and creates.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::SHA qw(sha1_hex);
use TukTest qw(scratch_dir slurp);
use File::Path qw(make_path);
use HostTest qw(variant run_host host_env user_dir copy_program);

my $probe = variant('tuk-probe');
my $probe_text = slurp("$FindBin::Bin/programs/probe.pl");
my $probe_cache = 'cache-' . sha1_hex(slurp($probe));

sub mode_of { return sprintf '%o', (lstat $_[0])[2] & 07777 }

subtest 'values BOOT sets before the script\'s first statement' => sub {
    my $base = scratch_dir();
    my $run = run_host($probe, env => host_env($base));
    is $run->{status}, 0, 'runs' or diag $run->{err};
    is $run->{report}{caret_x}, 'perl', '$^X';
    is $run->{report}{version}, '1.037', '$TUK::Forge::VERSION';
    is $run->{report}{registered}, 'DynaLoader::boot_DynaLoader Internals::TUK::BOOT',
        'routines the extension initialiser registers';
    is $run->{report}{boot_prototype}, '', 'BOOT takes no arguments';
};

subtest '$0: TUK_PROGNAME when set, else the host\'s argument 0' => sub {
    my $base = scratch_dir();
    my $prepared = { TUK_INITIALIZED => '1', TUK_TEMP => "$base/given" };
    my @cases = (
        [ 'argument 0 as started', {}, 'skysteer-by-another-name', 'skysteer-by-another-name' ],
        [ 'TUK_PROGNAME', { %$prepared, TUK_PROGNAME => '/opt/app/skysteer' }, 'x', '/opt/app/skysteer' ],
        [ 'TUK_PROGNAME cleared by the reset', { TUK_PROGNAME => '/opt/app/skysteer' }, 'y', 'y' ],
    );
    for (@cases) {
        my ($what, $env, $argv0, $zero) = @$_;
        my $run = run_host($probe, argv0 => $argv0, env => host_env($base, %$env));
        is $run->{report}{zero}, $zero, $what or diag $run->{err};
    }
};

subtest 'the reset runs unless TUK_INITIALIZED is exactly "1"' => sub {
    my $base = scratch_dir();
    my %stale = (TUK_DEBUG => 'stale', TUK_CACHE => 'stale', TUK_TEMP => "$base/given",
                 TUK_SPAWNED => '0', PERL5LIB => '/nowhere', TUK_GLOBAL_TMPDIR => "$base/");
    for my $initialized (undef, '', '1 ', '2', '11', '1') {
        my $label = defined $initialized ? qq{"$initialized"} : 'unset';
        my $run = run_host($probe, env => host_env($base, %stale, TUK_INITIALIZED => $initialized,
                                                   PROBE_DO => 'child-env'));
        my $env = { map { /\A(?:ENV:)?(.*)/ ? ($1 => $run->{report}{$_}) : () } grep { /^ENV:/ } keys %{ $run->{report} } };
        is $run->{status}, 0, "$label: runs" or diag $run->{err};
        is $env->{TUK_INITIALIZED}, '1', "$label: TUK_INITIALIZED is 1 afterwards";
        if (defined $initialized && $initialized eq '1') {
            is $env->{TUK_DEBUG}, 'stale', "$label: nothing reset";
            is $env->{TUK_TEMP}, "$base/given", "$label: TUK_TEMP kept";
            is $env->{TUK_TMPDIR}, "$base", "$label: no override applied";
        }
        else {
            ok !exists $env->{$_}, "$label: $_ cleared" for qw(TUK_DEBUG TUK_CACHE TUK_SPAWNED);
            is $env->{TUK_TMPDIR}, "$base/", "$label: TUK_GLOBAL_TMPDIR applied";
            is $env->{TUK_TEMP}, user_dir($base) . "/$probe_cache", "$label: TUK_TEMP decided afresh";
        }
        # %ENV above is the script's view; a child sees the process environment.
        my %child = map { /\A(\w+)=(.*)\z/s ? ($1 => $2) : () } split /\n/, $run->{report}{child_env} // '';
        my %script = map { /^TUK_/ ? ($_ => $env->{$_}) : () } keys %$env;
        is_deeply \%child, \%script, "$label: the process environment agrees";
    }
};

subtest '@ARGV: the user\'s arguments, unchanged' => sub {
    my $base = scratch_dir();
    my @cases = (
        [ 'no arguments', [], [] ],
        [ 'interpreter-like options', [ '-e', '--', '-x', '', 'guide 1.5', "it's" ],
          [ '-e', '--', '-x', '', 'guide 1.5', "it's" ] ],
        [ 'the text without "--" after it', [ '-e', $probe_text, 'x' ], [ '-e', $probe_text, 'x' ] ],
        # What an interpreter that kept its own options would pass on.
        [ '"-e", the text and "--" again are dropped', [ '-e', $probe_text, '--', 'x' ], ['x'] ],
    );
    for (@cases) {
        my ($what, $args, $expected) = @$_;
        my $run = run_host($probe, args => $args, env => host_env($base));
        is $run->{report}{argc}, scalar @$expected, "$what: count";
        is_deeply [ split /\0/, $run->{report}{argv}, -1 ], $expected, "$what: elements"
            if @$expected;
    }
};

subtest 'private directory: found, created, accepted' => sub {
    my $base = scratch_dir();
    my $user = user_dir($base);
    my $run = run_host($probe, env => host_env($base));
    is $run->{status}, 0, 'runs' or diag $run->{err};
    my $env = $run->{report};
    is $env->{'ENV:TUK_TEMP'}, "$user/$probe_cache", 'cache directory named after the host file';
    is $env->{'ENV:TUK_PROGNAME'}, $probe, 'TUK_PROGNAME: the host itself';
    like $env->{'ENV:LD_LIBRARY_PATH'}, qr{\A\Q$user/$probe_cache\E(?::|\z)}, 'library path';
    is mode_of($user), '700', 'user directory 0700';
    is mode_of("$user/$probe_cache"), '700', 'private directory 0700';

    $run = run_host($probe, env => host_env($base));
    is $run->{status}, 0, 'an existing directory is accepted';
    is $run->{err}, '', 'silently';

    $run = run_host($probe, env => host_env($base, TUK_GLOBAL_CLEAN => '1'));
    like $run->{report}{'ENV:TUK_TEMP'}, qr{\A\Q$user\E/temp-\d+\z}, 'clean mode: temp-<pid>';
    is $run->{report}{'ENV:TUK_CLEAN'}, '1', 'TUK_CLEAN';

    for my $dir ("$base/given-new", "$base/given-old") {
        mkdir "$base/given-old";
        $run = run_host($probe, env => host_env($base, TUK_INITIALIZED => '1', TUK_TEMP => $dir));
        is $run->{status}, 0, "TUK_TEMP $dir: runs" or diag $run->{err};
        ok -d $dir, "TUK_TEMP $dir: there";
    }
    is mode_of("$base/given-new"), '700', 'a given directory is created 0700';
};

subtest 'the host\'s path buffers hold 261 bytes' => sub {
    my $base = scratch_dir();
    my $deep = join '/', "$base", ('d' x 60) x 4;
    make_path($deep);
    my $copy = "$deep/tuk-probe";
    copy_program($probe, $copy);
    cmp_ok length $copy, '>', 260, 'a host path of ' . length($copy) . ' bytes';
    my $run = run_host($copy, argv0 => 'tuk-probe', cwd => $deep, env => host_env($base));
    is $run->{status}, 0, 'runs' or diag $run->{err};
    is $run->{report}{'ENV:TUK_PROGNAME'}, 'tuk-probe',
        'the system\'s answer does not fit: argument 0, not found on PATH';
    is $run->{report}{'ENV:TUK_TEMP'}, user_dir($base) . "/$probe_cache", 'the cache name still comes from the file';
};

subtest 'private directory: fatal errors' => sub {
    my $base = scratch_dir();
    my $missing = "$base/no-such-parent/dir";
    my $run = run_host($probe, argv0 => 'skysteer',
                       env => host_env($base, TUK_INITIALIZED => '1', TUK_TEMP => $missing));
    like $run->{err}, qr{\Askysteer: creation of private cache subdirectory \Q$missing\E failed \(errno=2\)\n},
        'creation failure names argument 0, the directory and errno';
    like $run->{err}, qr/BEGIN failed--compilation aborted/, 'raised inside the BEGIN block';
    ok $run->{status}, 'non-zero status';
    is $run->{report}{version}, undef, 'the script did not go on';

    # Another user could plant files in a user directory open to others or
    # one that is a link elsewhere.
    my $user = user_dir($base);
    my @unsafe = (
        [ 'open to others', sub { mkdir $user; chmod 0755, $user } ],
        [ 'a symbolic link', sub { mkdir "$base/elsewhere", 0700; symlink "$base/elsewhere", $user } ],
    );
    for (@unsafe) {
        my ($what, $make) = @$_;
        rmdir $user; unlink $user;
        $make->();
        $run = run_host($probe, env => host_env($base));
        like $run->{err}, qr{\Aprivate subdirectory \Q$user\E is unsafe \(please remove it and retry your operation\)\n},
            "user directory $what: refused";
        ok $run->{status}, "$what: non-zero status";
        is $run->{report}{version}, undef, "$what: the script did not go on";
    }
    ok !-e "$base/elsewhere/$probe_cache", 'nothing created through the link';
};

done_testing;
