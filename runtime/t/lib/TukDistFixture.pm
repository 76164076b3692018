package TukDistFixture;

=head1 NAME

TukDistFixture - sample module distributions and .tuk archives for the dist tests

=head1 SYNOPSIS

    use TukDistFixture qw(write_pure_dist write_xs_dist write_zip quietly);
    my $dir = write_pure_dist("$scratch/pure");   # Foo-Bar 0.01, not built yet
    my ($out, $file) = quietly(sub { TUK::Dist::blib_to_tuk($dir) });

=head1 DESCRIPTION

Real distributions with an F<ExtUtils::MakeMaker> F<Makefile.PL>:

=over

=item C<write_pure_dist($dir)>

Foo::Bar 0.01: F<lib/Foo/Bar.pm> (C<Foo::Bar::greeting()> returns
"hello from Foo::Bar") and the script F<script/foo-bar>, both with manual
pages.

=item C<write_xs_dist($dir)>

Foo::XS 0.02: F<lib/Foo/XS.pm> loads, through XSLoader, F<XS.xs>, whose
C<Foo::XS::add($a, $b)> adds two integers in C.

=back

Both return C<$dir>. C<built_tuk($writer, $dir)> writes a distribution with
one of them into C<$dir>, builds it with C<TUK::Dist::blib_to_tuk> (output
captured) and returns the path of the .tuk file, which lies in C<$dir>.
C<write_zip($path, name => content, ...)> writes a zip with the given
members in that order (L<PackFixture>'s), C<read_zip($path)> reads one
(and dies when it cannot), and C<packlist_of($root, 'Foo/Bar')> lists,
sorted, the files of the packing list installed below C<$root> for
Foo::Bar (undef without one). C<quietly($code)> runs C<$code>
with the process's standard output (file descriptor 1, so child processes
too) captured, and returns the output and C<$code>'s result.

For signing: C<signing_unavailable()> gives the reason signing cannot be
tested here (no GnuPG, no Module::Signature 0.25), or nothing.
C<gnupg_home($dir)> makes C<$dir> a GnuPG home (mode 0700) holding a
throwaway key without a passphrase, and returns it; C<gnupg_home($dir,
empty => 1)> makes one without keys. The gpg agents of these homes are
stopped when the test ends.

C<serve_file($file, $requests)> serves C<$file> over HTTP on 127.0.0.1 as
F</dist/NAME> (404 for anything else) to at most C<$requests> requests
(L<TukTest/serve_http>); returns its port and process id (wait for it).

C<run_dist_without($pattern, $code, @args)> runs the Perl text C<$code>
with C<@args> in a child perl that has TUK::Dist loaded from runtime/ and
cannot load any module file whose path (as C<require> names it, such as
F<YAML/XS.pm>) matches C<$pattern>; returns L<TukTest/run_program>'s result.

C<run_tukl(\@args, %opt)> (L<PackFixture>'s) runs build/bin/tukl with the
clean environment of L<PackFixture/packed_env> (PATH, USER, TUK_TMPDIR
C<tmpdir>, and C<env>), in C<cwd>, and returns L<TukTest/run_program>'s
result. C<tukl_unavailable()> gives the reason when tukl is not built.

=cut

use strict;
use warnings;
use Exporter 'import';
use Archive::Zip ();
use Config ();
use File::Path ();
use File::Spec;
use File::Temp ();
use TukTest qw(bin run_program serve_http slurp source_dir);
use PackFixture qw(write_zip run_tukl);

our @EXPORT_OK = qw(write_pure_dist write_xs_dist built_tuk write_zip read_zip packlist_of quietly
                    signing_unavailable gnupg_home serve_file run_dist_without
                    run_tukl tukl_unavailable);

sub _write_tree {
    my ($dir, %files) = @_;
    for my $rel (sort keys %files) {
        my $path = "$dir/$rel";
        (my $parent = $path) =~ s{/[^/]+\z}{};
        File::Path::mkpath($parent);
        open my $fh, '>', $path or die "write $path: $!";
        print {$fh} $files{$rel};
        close $fh or die "close $path: $!";
    }
    return $dir;
}

sub write_pure_dist {
    my ($dir) = @_;
    return _write_tree($dir,
        'Makefile.PL' => <<'PERL',
use ExtUtils::MakeMaker;
WriteMakefile(
    NAME         => 'Foo::Bar',
    VERSION_FROM => 'lib/Foo/Bar.pm',
    ABSTRACT     => 'a sample pure-Perl distribution',
    AUTHOR       => 'Sample Author <author@example.org>',
    LICENSE      => 'perl',
    EXE_FILES    => ['script/foo-bar'],
);
PERL
        'lib/Foo/Bar.pm' => <<'PERL',
package Foo::Bar;
use strict;
use warnings;
our $VERSION = '0.01';
sub greeting { return 'hello from Foo::Bar' }
1;
__END__

=head1 NAME

Foo::Bar - a sample pure-Perl module

=cut
PERL
        'script/foo-bar' => <<'PERL',
#!/usr/bin/perl
use strict;
use warnings;
use Foo::Bar;
print Foo::Bar::greeting(), "\n";
__END__

=head1 NAME

foo-bar - prints a greeting

=cut
PERL
    );
}

sub write_xs_dist {
    my ($dir) = @_;
    return _write_tree($dir,
        'Makefile.PL' => <<'PERL',
use ExtUtils::MakeMaker;
WriteMakefile(
    NAME         => 'Foo::XS',
    VERSION_FROM => 'lib/Foo/XS.pm',
    ABSTRACT     => 'a sample XS distribution',
    AUTHOR       => 'Sample Author <author@example.org>',
    LICENSE      => 'perl',
);
PERL
        'lib/Foo/XS.pm' => <<'PERL',
package Foo::XS;
use strict;
use warnings;
our $VERSION = '0.02';
require XSLoader;
XSLoader::load('Foo::XS', $VERSION);
1;
PERL
        'XS.xs' => <<'C',
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

MODULE = Foo::XS    PACKAGE = Foo::XS

PROTOTYPES: DISABLE

int
add(a, b)
    int a
    int b
  CODE:
    RETVAL = a + b;
  OUTPUT:
    RETVAL
C
    );
}

sub built_tuk {
    my ($writer, $dir) = @_;
    require TUK::Dist;
    require Cwd;
    $writer->($dir);
    my $home = Cwd::getcwd();
    chdir $dir or die "chdir $dir: $!";
    my ($out, $file) = eval { quietly(sub { TUK::Dist::blib_to_tuk(quiet => 1) }) };
    my $error = $@;
    chdir $home or die "chdir $home: $!";
    die $error if $error;
    die "no .tuk built in $dir:\n$out" unless $file;
    return "$dir/$file";
}

sub read_zip {
    my ($path) = @_;
    my $zip = Archive::Zip->new;
    $zip->read($path) == Archive::Zip::AZ_OK() or die "read $path";
    return $zip;
}

sub packlist_of {
    my ($root, $path) = @_;
    my $text = slurp("$root$Config::Config{installsitearch}/auto/$path/.packlist");
    return defined $text ? [ sort map { (split /\s/)[0] } split /\n/, $text ] : undef;
}

sub quietly {
    my ($code) = @_;
    my $capture = File::Temp->new;
    open my $saved, '>&', \*STDOUT or die "dup stdout: $!";
    open STDOUT, '>&', $capture or die "redirect stdout: $!";
    my @result;
    my $ok = eval { @result = $code->(); 1 };
    my $error = $@;
    STDOUT->flush;
    open STDOUT, '>&', $saved or die "restore stdout: $!";
    die $error unless $ok;
    seek $capture, 0, 0;
    my $out = do { local $/; <$capture> };
    return ($out, @result);
}

# ---------------------------------------------------------------- signing

sub signing_unavailable {
    return 'GnuPG (gpg) is not installed' unless `gpg --version 2>/dev/null` =~ /GnuPG/;
    return 'Module::Signature 0.25 or later is not installed'
        unless eval { require Module::Signature; Module::Signature->VERSION(0.25); 1 };
    return;
}

# The agents go before the scratch directories are removed; an agent
# deletes its sockets only after gpgconf has returned, so wait (a little)
# for that, or the removal trips over vanishing files.
my @gnupg_homes;
END {
    for my $home (grep { -d } @gnupg_homes) {
        system('gpgconf', '--homedir', $home, '--kill', 'all');
        for (1 .. 50) {
            my @sockets = glob("$home/S.*");
            last unless @sockets;
            select(undef, undef, undef, 0.1);
        }
    }
}

sub gnupg_home {
    my ($dir, %opt) = @_;
    mkdir $dir, 0700 or die "mkdir $dir: $!";
    push @gnupg_homes, $dir;
    return $dir if $opt{empty};
    my $r = run_program([ 'gpg', '--batch', '--quiet', '--gen-key' ], env => { GNUPGHOME => $dir },
                        stdin => <<'KEY');
%no-protection
Key-Type: eddsa
Key-Curve: ed25519
Name-Real: TUK Test
Name-Email: tuk-test@example.org
Expire-Date: 0
%commit
KEY
    die "gpg --gen-key: $r->{err}" unless defined $r->{status} and $r->{status} == 0;
    return $dir;
}

# ---------------------------------------------------------------- serving

sub serve_file {
    my ($file, $requests) = @_;
    my $name = (File::Spec->splitpath($file))[2];
    return serve_http(sub { $_[0] eq "/dist/$name" ? slurp($file) : undef }, requests => $requests);
}

# ---------------------------------------------------------------- missing modules

sub run_dist_without {
    my ($pattern, $code, @args) = @_;
    return run_program([ $^X, '-I' . source_dir() . '/runtime', '-e', <<"PERL", $pattern, @args ]);
my \$hidden = shift;
unshift \@INC, sub { die "Can't locate \$_[1] (hidden)\\n" if \$_[1] =~ /\$hidden/; return };
require TUK::Dist;
$code
PERL
}

# ---------------------------------------------------------------- tukl

sub tukl_unavailable { return -x bin('tukl') ? () : 'build/bin/tukl is not built' }

1;
