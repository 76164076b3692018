package Quib::Archive;

=head1 NAME

Quib::Archive - writes the source archive (.tuk) of a program to pack

=head1 SYNOPSIS

    use Quib::Archive qw(archive_members write_archive);

    my @members = archive_members(
        name          => 'skysteer',              # META.yml's dist_name
        script        => 'client/script/skysteer.pl',
        script_member => 'script/skysteer.pl',
        entry_script  => $text,                   # script/main.pl
        files         => { 'Carp.pm' => '/usr/share/perl/5.36/Carp.pm', ... },
        shlibs        => { 'libbz2.so.1.0' => '/lib/x86_64-linux-gnu/libbz2.so.1.0' },
        data          => [ [ 'data/stars.csv' => 'stars.csv' ] ],
        clean => 0, verbatim => 0, runtime_version => '1.015', packer_version => '1.037',
    );
    write_archive('skysteer.tuk', @members);

=head1 DESCRIPTION

The source archive is the zip that the packed file writer appends to the
executable unchanged. Its members, in this order:

=over

=item * the directory entries "lib/" and "script/" (stored);

=item * "MANIFEST" (L<TUK::Dist/manifest_text>: the file members in byte
order between the two framing lines) and "META.yml";

=item * "lib/" and each module's path, and "lib/auto/..." for extension
libraries and the other files of auto directories, in byte order.
Perl files (.pm, .pl, .ix, .al) go through L<TUK::Filter::PatchContent>;
modules (.pm, .ix, .al) first through L<TUK::Filter::PodStrip> too, unless
C<verbatim>. Everything else is stored byte for byte;

=item * further members in byte order: "shlib/" and the soname of each
native library, and the data files;

=item * "script/main.pl", the entry script, and the application script
under its member name, byte for byte.

=back

File members are deflated; the directory entries carry the Unix mode
040755, generated members 0100644 and copied ones their source's mode.
Generated members take the application script's modification time, so
packing the same files twice gives the same archive.

META.yml holds the distribution lines and the "tuk:" section the writer
reads: C<clean> (1 fills the executable's CLEAN slots), C<signature>,
C<verbatim> and C<version> (of the archive runtime).

C<archive_members> raises an error when two members would have the same
name (a data file given twice, or over a module).

=cut

use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use TUK::Dist qw(manifest_text);
use TUK::Filter::PodStrip;
use TUK::Filter::PatchContent;

our @EXPORT_OK = qw(archive_members write_archive meta_yml);

my $ENTRY_MEMBER = 'script/main.pl';

# Each member: { name, content, mode, mtime } (a directory entry: { name, directory => 1 }).
sub archive_members {
    my (%opt) = @_;
    my $generated_mtime = (stat $opt{script})[9] // time;

    my @stored = sort _stored_order (
        (map { _module_member($_, $opt{files}{$_}, $opt{verbatim}) } keys %{ $opt{files} }),
        (map { _copied_member("shlib/$_", $opt{shlibs}{$_}) } keys %{ $opt{shlibs} || {} }),
        (map { _copied_member(@$_) } @{ $opt{data} || [] }),
    );
    my @scripts = (
        { name => $ENTRY_MEMBER, content => $opt{entry_script}, mode => 0644, mtime => $generated_mtime },
        _copied_member($opt{script_member}, $opt{script}),
    );

    my @files = (@stored, @scripts);
    _refuse_clashes({ name => 'MANIFEST' }, { name => 'META.yml' }, @files);
    my @listed = sort('MANIFEST', 'META.yml', map { $_->{name} } @files);
    my @generated = (
        { name => 'MANIFEST', content => manifest_text(@listed) },
        { name => 'META.yml', content => meta_yml(%opt) },
    );
    $_->{mode} = 0644, $_->{mtime} = $generated_mtime for @generated;

    return ({ name => 'lib/', directory => 1, mtime => $generated_mtime },
            { name => 'script/', directory => 1, mtime => $generated_mtime },
            @generated, @files);
}

# lib/ members first, then the others (native libraries, data files), each
# group in byte order.
sub _stored_order {
    return ($a->{name} !~ m{\Alib/}) <=> ($b->{name} !~ m{\Alib/}) || $a->{name} cmp $b->{name};
}

sub meta_yml {
    my (%opt) = @_;
    return join '', map { "$_\n" }
        'build_requires: {}',
        'conflicts: {}',
        'dist_name: ' . _yaml_scalar($opt{name}),
        'distribution_type: tuk',
        'dynamic_config: 0',
        "generated_by: 'TUK::Forge version $opt{packer_version}'",
        'license: unknown',
        'tuk:',
        '  clean: ' . ($opt{clean} ? 1 : 0),
        "  signature: ''",
        '  verbatim: ' . ($opt{verbatim} ? 1 : 0),
        "  version: $opt{runtime_version}";
}

# A plain YAML scalar where the text allows one, else single-quoted.
sub _yaml_scalar {
    my ($text) = @_;
    return $text if $text =~ /\A[A-Za-z0-9_.+-][\w.+-]*\z/;
    return "'" . ($text =~ s/'/''/gr) . "'";
}

sub _module_member {
    my ($path, $source, $verbatim) = @_;
    my $member = _copied_member("lib/$path", $source);
    if ($path =~ /\.(?:pm|ix|al|pl)\z/i) {
        my $text = $member->{content};
        TUK::Filter::PodStrip->new->apply(\$text, $source) if !$verbatim && $path =~ /\.(?:pm|ix|al)\z/i;
        TUK::Filter::PatchContent->new->apply(\$text, $source, $path);
        $member->{content} = $text;
    }
    return $member;
}

sub _copied_member {
    my ($name, $source) = @_;
    open my $fh, '<:raw', $source or die "cannot read $source: $!\n";
    my $content = do { local $/; <$fh> } // '';
    my @stat = stat $fh;
    return { name => $name, content => $content, mode => $stat[2] & 07777, mtime => $stat[9] };
}

sub _refuse_clashes {
    my (@members) = @_;
    my %seen;
    for my $name (map { $_->{name} } @members) {
        die "two files would be stored as the member $name\n" if $seen{$name}++;
    }
    return;
}

sub write_archive {
    my ($path, @members) = @_;
    my $zip = Archive::Zip->new;
    for my $m (@members) {
        my $member;
        if ($m->{directory}) {
            $member = $zip->addDirectory($m->{name});
            $member->unixFileAttributes(040755);
        }
        else {
            $member = $zip->addString($m->{content}, $m->{name});
            $member->desiredCompressionMethod(COMPRESSION_DEFLATED);
            $member->unixFileAttributes(0100000 | $m->{mode});
        }
        $member->setLastModFileDateTimeFromUnix($m->{mtime});
    }
    my $error = '';
    my $previous = Archive::Zip::setErrorHandler(sub { $error = join '', @_ });
    my $status = $zip->writeToFileNamed($path);
    Archive::Zip::setErrorHandler($previous);
    die "cannot write $path: " . ($error || $! || 'zip error') . "\n" unless $status == AZ_OK;
    return;
}

1;
