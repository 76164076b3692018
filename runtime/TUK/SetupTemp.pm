package TUK::SetupTemp;

=head1 NAME

TUK::SetupTemp - the private directory of the running program

=head1 SYNOPSIS

    require TUK::SetupTemp;
    TUK::SetupTemp::set_tuk_temp_env();
    print $TUK::SetupTemp::TUKTemp;

=head1 DESCRIPTION

Every file the archive runtime writes (served modules, run scripts, the
extracted "inc" tree, extension libraries) goes into one private directory.
Under the launcher C<TUK_TEMP> names it already and this module only records
it; otherwise it makes one: inside a base directory, the user directory
"tuk-" plus the hexadecimal user name, and in it "cache-" plus the SHA-1 of
the program file, or "temp-" plus the process id in clean mode.

The user directory lives in a shared temporary directory and its files are
loaded as code, so it must be a real directory owned by this user with
permission bits 0700; anything else is refused.

=over

=item C<set_tuk_temp_env()>

Makes sure C<TUK_TEMP> names the private directory and sets C<$TUKTemp>.
Dies with "unable to create cache directory" when no user directory can be
made.

=item C<_get_tuk_user_tempdir()>

The user directory, created if need be, or undef (with a warning saying why).

=item C<_find_username()>

The user name the user directory is named after.

=item C<_get_digester()>

A new digest object (SHA-1, else SHA1, else MD5), or undef.

=back

Package variables: C<$TUKTemp> (the private directory), C<$Canary> (the name
of the file whose absence makes the "inc" tree be extracted again) and
C<$CanaryDateBack> (how far the canary's times are set back, in seconds).

=cut

use strict;
use warnings;
use TUK::SetupProgname;

our $VERSION = '1.002';

our $TUKTemp;
our $Canary = '_CANARY_.txt';
our $CanaryDateBack = 24 * 3600;

sub set_tuk_temp_env {
    TUK::SetupProgname::set_progname() unless defined $TUK::SetupProgname::Progname;

    if (defined $ENV{TUK_TEMP} && length $ENV{TUK_TEMP}) {
        ($TUKTemp) = $ENV{TUK_TEMP} =~ /\A([^\n]*)/;
        return;
    }

    my $user_dir = _get_tuk_user_tempdir();
    die 'unable to create cache directory' unless defined $user_dir;

    require File::Spec;
    my $progname = $TUK::SetupProgname::Progname;
    my $mtime = (stat $progname)[9];
    my $private;
    if (!$ENV{TUK_CLEAN} && $mtime) {
        require Digest::SHA;
        my $digest = Digest::SHA->new(1);
        my $name = $mtime;
        if ($digest) {
            if (open my $fh, '<:raw', $progname) {
                $digest->addfile($fh);
                close $fh;
            }
            $name = $digest->hexdigest;
        }
        $private = File::Spec->catdir($user_dir, "cache-$name");
    }
    else {
        $ENV{TUK_CLEAN} = 1;
        $private = File::Spec->catdir($user_dir, "temp-$$");
    }

    $ENV{TUK_TEMP} = $private;
    mkdir $private, 0700;
    $TUKTemp = $ENV{TUK_TEMP};
    return;
}

sub _get_tuk_user_tempdir {
    require File::Spec;
    my $user = _find_username();

    my ($base) = grep { defined && -d && -w }
        @ENV{qw(TUK_TMPDIR TMPDIR TEMPDIR TEMP TMP)}, 'C:\\TEMP', '/tmp', '.';
    return undef unless defined $base;

    my $temp_path = File::Spec->catdir($base, 'tuk-' . unpack('H*', $user));
    unless (mkdir $temp_path, 0700) {
        my $error = $!;
        unless (-e $temp_path || -l $temp_path) {
            $! = $error;
            warn "creation of private subdirectory $temp_path failed (errno=$!)";
            return undef;
        }
    }

    if ($^O ne 'MSWin32') {
        my @st = lstat $temp_path;
        unless (@st) {
            warn "stat of private subdirectory $temp_path failed (errno=$!)";
            return undef;
        }
        # Owned by whoever the files are written as: the effective user.
        unless (-d _ && $st[4] == $> && ($st[2] & 0777) == 0700) {
            warn "private subdirectory $temp_path is unsafe (please remove it and retry your operation)";
            return undef;
        }
    }
    return $temp_path;
}

sub _find_username {
    return Win32::LoginName() if defined &Win32::LoginName;
    my $name = eval { (getpwuid $>)[0] };
    return $name if defined $name && length $name;
    for my $candidate ($ENV{USERNAME}, $ENV{USER}) {
        return $candidate if defined $candidate && length $candidate;
    }
    return 'SYSTEM';
}

sub _get_digester {
    for my $make (sub { require Digest::SHA;  Digest::SHA->new(1) },
                  sub { require Digest::SHA1; Digest::SHA1->new },
                  sub { require Digest::MD5;  Digest::MD5->new }) {
        my $digest = eval { $make->() };
        return $digest if $digest;
    }
    return undef;
}

1;
