package BareRoot;

=head1 NAME

BareRoot - a root directory with nothing but glibc, to run programs in by chroot

=head1 DESCRIPTION

What "self-contained" means here: a packed program runs in a root that
holds glibc's files (libc, libm, the dynamic loader), /dev/null and /tmp,
and no Perl at all.

C<bare_root_unavailable()> gives the reason such a root cannot be used
here (not root, no chroot command), or nothing. C<make_bare_root($dir)>
fills C<$dir> and returns it (dies when /dev/null cannot be made).
C<root_files($root)> lists the files in it, and C<no_perl_in_root($root)>
is the test that none of them is Perl's (it notes what the root holds).
C<copy_into_root($root, $file, $name)> copies a program into the root's
top directory, executable, and returns its path there. C<run_in_root($root,
\@argv, %opt)> runs a program inside it with L<TukTest/run_program>'s
options; C<env> is the whole environment, by default C<root_env()>: USER
"ab" (so the user directory is tuk-6162) and PATH "/", to which
C<root_env(%more)> adds. C<chroot_command()> is the chroot program.

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Copy qw(copy);
use File::Path qw(make_path);
use Test::More ();
use TukTest qw(run_program);

our @EXPORT_OK = qw(bare_root_unavailable make_bare_root run_in_root root_env root_files
                    no_perl_in_root copy_into_root chroot_command);

my $chroot = (grep { -x } '/usr/sbin/chroot', '/sbin/chroot', '/usr/bin/chroot')[0];

sub chroot_command { return $chroot }

sub bare_root_unavailable {
    return 'needs root (chroot)' unless $> == 0;
    return 'no chroot command' unless $chroot;
    return;
}

# libc, libm and the dynamic loader, as this system's loader finds them for
# the interpreter library.
sub glibc_files {
    my %path;
    for (`ldd /lib/x86_64-linux-gnu/libperl.so.5.36`) {
        $path{$1} = $2 if m{\s(libc\.so\.6|libm\.so\.6)\s=>\s(\S+)};
        $path{ld} = $1 if m{^\s*(/\S*ld-linux\S*)\s};
    }
    die "ldd found no glibc" unless keys %path == 3;
    return values %path;
}

sub make_bare_root {
    my ($root) = @_;
    make_path("$root/dev", "$root/tmp");
    chmod 01777, "$root/tmp";
    for my $file (glibc_files()) {
        (my $dir = "$root$file") =~ s{/[^/]+\z}{};
        make_path($dir);
        copy($file, "$root$file") or die "copy $file: $!";
        chmod 0755, "$root$file";
    }
    system('mknod', "$root/dev/null", 'c', '1', '3') == 0 or die "mknod /dev/null failed\n";
    chmod 0666, "$root/dev/null";
    return $root;
}

# Every file in the root, as paths inside it.
sub root_files {
    my ($root) = @_;
    return sort map { s{\A\Q$root\E}{}r } split /\n/, `find '$root' -mindepth 1 -not -type d`;
}

sub no_perl_in_root {
    my ($root) = @_;
    my @files = root_files($root);
    local $Test::Builder::Level = $Test::Builder::Level + 1;
    Test::More::note("the root holds: @files");
    return Test::More::is_deeply([ grep { /perl/i } @files ], [], 'no perl in the root');
}

sub copy_into_root {
    my ($root, $file, $name) = @_;
    my $path = "$root/$name";
    copy($file, $path) or die "copy $file: $!";
    chmod 0755, $path or die "chmod $path: $!";
    return $path;
}

sub root_env { return { USER => 'ab', PATH => '/', @_ } }

sub run_in_root {
    my ($root, $argv, %opt) = @_;
    return run_program([ $chroot, $root, @$argv ], %opt, env => $opt{env} // root_env(),
                       clear_env => 1, timeout => $opt{timeout} // 120);
}

1;
