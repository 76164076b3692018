package Quib::SharedLibs;

=head1 NAME

Quib::SharedLibs - the native libraries an extension library needs beyond glibc

=head1 SYNOPSIS

    use Quib::SharedLibs qw(needed_libraries);

    my %libs = needed_libraries('/usr/lib/.../auto/Compress/Raw/Bzip2/Bzip2.so');
    # ('libbz2.so.1.0' => '/lib/x86_64-linux-gnu/libbz2.so.1.0')

=head1 DESCRIPTION

An extension library may need native libraries that a machine without Perl
lacks (Compress::Raw::Bzip2 needs libbz2, DB_File libdb). The packed
program carries them as "shlib/" members, extracted into the private
directory where the dynamic loader finds them.

C<needed_libraries($library)> asks the dynamic loader (C<ldd>) which
libraries the file needs, directly and through other libraries, and
returns them as soname =E<gt> resolved path. Left out are glibc's own
libraries, which every Linux system has, and the Perl interpreter
library, which the launcher carries. A library the loader cannot find
is an error that names it.

=cut

use strict;
use warnings;
use Exporter 'import';
use Quib::Process qw(run_command);

our @EXPORT_OK = qw(needed_libraries is_system_library);

# glibc's libraries (and the kernel's virtual one): present on every system.
my $GLIBC = qr/\A(?:
      ld-linux[\w.-]*\.so\.\d+ | linux-(?:vdso|gate)\.so\.\d+
    | lib(?:c|m|pthread|dl|rt|util|resolv|anl|nsl|BrokenLocale|mvec|thread_db
          |c_malloc_debug|memusage|pcprofile|nss_\w+)\.so\.\d+
)\z/x;

# The interpreter library is part of the loader (the launcher's payload).
my $INTERPRETER = qr/\Alibperl\.so(?:\.[\d.]+)?\z/;

sub is_system_library {
    my ($soname) = @_;
    return $soname =~ $GLIBC || $soname =~ $INTERPRETER;
}

sub needed_libraries {
    my ($library) = @_;
    my $r = run_command(['ldd', $library]);
    die "ldd could not list the libraries of $library: $r->{output}" if $r->{status} >> 8 == 127;
    my %needed;
    for my $line (split /\n/, $r->{output}) {
        my ($soname, $path) = $line =~ /\A\s*(\S+)\s+=>\s+(.*?)\s*(?:\(0x[0-9a-f]+\))?\z/ or next;
        next if is_system_library($soname);
        die "$library needs the native library $soname, which the dynamic loader cannot find\n"
            if $path eq 'not found';
        $needed{$soname} = $path;
    }
    return %needed;
}

1;
