# TUK::SetupTemp: the user directory and the private directory when the
# runtime has to make them itself, and the checks that keep them private.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::SHA ();
use TukTest qw(scratch_dir spit);
use ZipFixture qw(runtime_dir);
use lib runtime_dir();
use TUK::SetupTemp;

my $user_hex = unpack 'H*', scalar getpwuid $>;

# Runs set_tuk_temp_env for the program file with the given environment and
# returns (TUKTemp, TUK_TEMP, TUK_CLEAN, error, warnings).
sub setup {
    my ($program, %env) = @_;
    local %ENV = %ENV;
    delete @ENV{qw(TUK_TEMP TUK_CLEAN TUK_TMPDIR TMPDIR TEMPDIR TEMP TMP)};
    @ENV{ keys %env } = values %env;
    local $TUK::SetupProgname::Progname = $program;
    local $TUK::SetupTemp::TUKTemp;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my $ok = eval { TUK::SetupTemp::set_tuk_temp_env(); 1 };
    return ($TUK::SetupTemp::TUKTemp, $ENV{TUK_TEMP}, $ENV{TUK_CLEAN}, $ok ? '' : $@, \@warnings);
}

sub mode_of { return (lstat $_[0])[2] & 07777 }

subtest 'a TUK_TEMP that is set is only recorded' => sub {
    my $base = scratch_dir();
    my ($temp, $env, $clean, $error) = setup("$base/prog", TUK_TEMP => "$base/given\nignored", TUK_TMPDIR => "$base");
    is $temp, "$base/given", 'TUKTemp is its first line';
    is $env, "$base/given\nignored", 'TUK_TEMP is left as it was';
    is $clean, undef, 'TUK_CLEAN is not set';
    is_deeply [glob "$base/*"], [], 'nothing is created';
};

subtest 'cache mode: named after the program file\'s SHA-1' => sub {
    my $base = scratch_dir();
    # A file that ends with an archive trailer: the cache name in the trailer
    # is not used here, the whole file is digested.
    my $program = spit("$base/prog", "program text\n" . ("abc" . "\0" x 38) . "CACHE" . pack('N', 60) . "\nTUK.pm\n");
    my $sha = Digest::SHA->new(1)->addfile("$base/prog")->hexdigest;
    my ($temp, $env, $clean, $error) = setup($program, TUK_TMPDIR => "$base");
    my $user_dir = "$base/tuk-$user_hex";
    is $env, "$user_dir/cache-$sha", 'the user directory, then "cache-" and the digest' or diag $error;
    is $temp, $env, 'TUKTemp equals TUK_TEMP';
    is $clean, undef, 'not clean';
    is mode_of($user_dir), 0700, 'user directory made with 0700';
    is mode_of($env), 0700, 'private directory made with 0700';

    ($temp) = setup($program, TUK_TMPDIR => "$base/absent", TMPDIR => "$base");
    is $temp, "$user_dir/cache-$sha", 'base directory candidates that are not directories are passed over';
};

subtest 'clean mode: "temp-" and the process id' => sub {
    my $base = scratch_dir();
    my $program = spit("$base/prog", "text\n");
    my ($temp, $env, $clean) = setup($program, TUK_TMPDIR => "$base", TUK_CLEAN => 'yes');
    is $env, "$base/tuk-$user_hex/temp-$$", 'named by the process id';
    is $clean, 1, 'TUK_CLEAN becomes 1';
    ok -d $env, 'made';

    utime 0, 0, $program;
    ($temp, $env, $clean) = setup($program, TUK_TMPDIR => "$base");
    is $env, "$base/tuk-$user_hex/temp-$$", 'a program without a modification time';
    is $clean, 1, 'is clean mode too';
};

subtest 'the user name is hex-encoded as it is' => sub {
    my $base = scratch_dir();
    no warnings 'once';
    local *Win32::LoginName = sub { 'a b' };
    my ($temp) = setup(spit("$base/prog", "x\n"), TUK_TMPDIR => "$base");
    like $temp, qr{\A\Q$base\E/tuk-612062/cache-}, '"a b" gives tuk-612062';
    is TUK::SetupTemp::_find_username(), 'a b', '_find_username asks the system first';
};

subtest 'an unsafe user directory is refused' => sub {
    my $nobody = getpwnam('nobody');
    my @cases = (
        ['permission bits 0755', sub { mkdir $_[0], 0755; chmod 0755, $_[0] }],
        ['permission bits 0500', sub { mkdir $_[0], 0500; chmod 0500, $_[0] }],
        ['a symbolic link',      sub { mkdir "$_[0].real", 0700; symlink "$_[0].real", $_[0] }],
        ['a plain file',         sub { spit($_[0], '') }],
        ['owned by someone else', sub { mkdir $_[0], 0700; chown $nobody, -1, $_[0] }, $> == 0 && defined $nobody],
    );
    for my $case (@cases) {
        my ($what, $make, $possible) = @$case;
        SKIP: {
            skip "$what: needs root", 3 if @$case > 2 && !$possible;
            my $base = scratch_dir();
            my $user_dir = "$base/tuk-$user_hex";
            $make->($user_dir);
            my ($temp, $env, $clean, $error, $warnings) = setup(spit("$base/prog", "x\n"), TUK_TMPDIR => "$base");
            like $error, qr/\Aunable to create cache directory at \S+ line \d+\.\n\z/, "$what: stops";
            like "@$warnings", qr/\Aprivate subdirectory \Q$user_dir\E is unsafe \(please remove it and retry your operation\) at \S+ line \d+\.\n\z/,
                'with the warning';
            is $env, undef, 'TUK_TEMP stays unset';
        }
    }

    my $base = scratch_dir();
    no warnings 'once';
    local *Win32::LoginName = sub { 'x' x 200 };
    my ($temp, $env, $clean, $error, $warnings) = setup(spit("$base/prog", "x\n"), TUK_TMPDIR => "$base");
    like "@$warnings", qr/\Acreation of private subdirectory \Q$base\E\/tuk-(?:78)+ failed \(errno=File name too long\) at /,
        'a directory that cannot be made: the system\'s reason';
    like $error, qr/\Aunable to create cache directory/, 'then it stops';
};

subtest 'digesters' => sub {
    my $digest = TUK::SetupTemp::_get_digester();
    $digest->add('abc');
    is $digest->hexdigest, 'a9993e364706816aba3e25717850c26c9cd0d89d', 'SHA-1 first';
};

done_testing;
