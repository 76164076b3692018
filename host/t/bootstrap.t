# The bootstrap compiled into the host: the real host (build/bin/tuk)
# carries tuk.pl byte for byte and runs it; tuk-bootprobe, the same host
# with a report when the bootstrap's run ends, shows that the bootstrap
# takes over what the host prepared instead of deciding again. A host
# file carries no archive, so what the bootstrap does after settling its
# environment (a usage message, say) is not what these tests look at.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::SHA qw(sha1_hex);
use TukTest qw(build_dir source_dir scratch_dir slurp);
use HostTest qw(host_bin variant run_host host_env user_dir copy_program clean_slot_count
                entries);

my $tuk = host_bin('tuk');
my $bootprobe = variant('tuk-bootprobe');

subtest 'the compiled-in text is tuk.pl, NUL-terminated' => sub {
    my $text = slurp(source_dir() . '/bootstrap/tuk.pl');
    like $text, qr/\n__END__\n\z/, 'tuk.pl ends with __END__';
    # build/bin/tuk, and the stripped copy that the launcher carries.
    for my $file ($tuk, build_dir() . '/host/payload/tuk') {
        my $host = slurp($file);
        ok index($host, "$text\0") >= 0, "$file: the whole text with its NUL";
        is clean_slot_count($host), 2, "$file: two CLEAN slots, the native one and the bootstrap's";
        ok index($host, '__ENV_TUK_CLEAN__' . (' ' x 15) . '";') >= 0,
            "$file: the bootstrap's slot is still its string literal";
    }
};

subtest 'the real host runs the bootstrap' => sub {
    my $base = scratch_dir();
    my $user = user_dir($base);
    my $run = run_host($tuk, env => host_env($base));
    ok !$run->{timed_out}, 'ends';
    is_deeply entries($user), [ 'cache-' . sha1_hex(slurp($tuk)) ], 'one cache directory, named after the host';

    $run = run_host($tuk, env => host_env($base, TUK_GLOBAL_CLEAN => '1', TUK_GLOBAL_DEBUG => '1'));
    like $run->{out}, qr{^Removing files in "\Q$user\E/temp-\d+"$}m, 'the bootstrap\'s end-of-run block reports'
        or diag $run->{err};
    is_deeply entries($user), [ 'cache-' . sha1_hex(slurp($tuk)) ], 'the temp directory is gone';
};

subtest 'a host started on its own: the bootstrap takes over' => sub {
    my $base = scratch_dir();
    my $user = user_dir($base);
    my $run = run_host($bootprobe, argv0 => 'probe-name',
                       env => host_env($base, TUK_DEBUG => 'inherited'));
    my $r = $run->{report};
    my $dir = "$user/cache-" . sha1_hex(slurp($bootprobe));
    is $r->{tuk_temp}, $dir, 'the private directory the host settled' or diag $run->{err};
    is $r->{'ENV:TUK_TEMP'}, $dir, 'TUK_TEMP';
    is $r->{'ENV:TUK_INITIALIZED'}, '2', 'TUK_INITIALIZED: 1 from the host, raised to 2';
    ok !exists $r->{'ENV:TUK_DEBUG'}, 'the host\'s reset cleared TUK_DEBUG';
    is $r->{progname}, $bootprobe, 'program name: the host file';
    is $r->{zero}, 'probe-name', '$0: argument 0';
    is $r->{caret_x}, 'perl', '$^X';
    is $r->{version}, '1.037', 'version';
    is_deeply entries($base), [ 'tuk-6162' ], 'no user directory of the bootstrap\'s own';
};

subtest 'prepared by a launcher' => sub {
    my $base = scratch_dir();
    my $dir = user_dir($base) . '/cache-prepared';
    mkdir user_dir($base), 0700;
    mkdir $dir, 0700;
    my $packed = "$base/skysteer";
    copy_program($bootprobe, "$dir/skysteer");
    copy_program($bootprobe, $packed);
    my %prepared = (TUK_INITIALIZED => '1', TUK_SPAWNED => '1', TUK_TEMP => $dir,
                    TUK_PROGNAME => $packed, TUK_CLEAN => '1', TUK_DEBUG => '1');
    my $run = run_host("$dir/skysteer", env => host_env($base, %prepared));
    my $r = $run->{report};
    is $r->{tuk_temp}, $dir, 'private directory: TUK_TEMP' or diag $run->{err};
    is $r->{progname}, $packed, 'program name: TUK_PROGNAME';
    is $r->{zero}, $packed, '$0: TUK_PROGNAME';
    is $r->{'ENV:TUK_DEBUG'}, '1', 'TUK_DEBUG kept';
    is $r->{'ENV:TUK_INITIALIZED'}, '2', 'TUK_INITIALIZED raised to 2';
    is $r->{'ENV:TUK_SPAWNED'}, '1', 'TUK_SPAWNED kept';
    like $run->{out}, qr{^Removing files in "\Q$dir\E"$}m, 'the bootstrap removes a clean-mode directory';
};

subtest 'TUK_INITIALIZED "2": started by a packed program, not a launcher' => sub {
    my $base = scratch_dir();
    my $run = run_host($bootprobe, env => host_env($base,
        TUK_INITIALIZED => '2', TUK_SPAWNED => '1', TUK_TEMP => "$base/parents", TUK_PROGNAME => '/parent'));
    my $r = $run->{report};
    is $r->{tuk_temp}, user_dir($base) . '/cache-' . sha1_hex(slurp($bootprobe)), 'a private directory of its own';
    ok !exists $r->{'ENV:TUK_SPAWNED'}, 'TUK_SPAWNED cleared';
    is $r->{progname}, $bootprobe, 'program name: the host file';
    ok !-e "$base/parents", 'the parent\'s directory untouched';
};

done_testing;
